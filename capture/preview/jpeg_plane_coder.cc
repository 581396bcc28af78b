#include "capture/preview/jpeg_plane_coder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>

#include "platform/error.h"

extern "C" {
#include <jpeglib.h>
}

namespace tavolu {
namespace {

// Pictures coded with one set of adapted Huffman tables before they are measured afresh.
constexpr int kTableLifetime = 16;

// Quantisation steps before scaling by quality, in natural (row by row) order: the MPEG-1
// default intra matrix, for all three planes. Flatter than the JPEG example tables and with
// chroma as fine as luma, it keeps more of the picture for the same bytes; the DC step never
// goes below 8 (one grey level of a block's mean), where bits buy little.
constexpr unsigned int kSteps[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};
constexpr int kMinDcStep = 8;

// The symbols a baseline table must be able to code: DC magnitude categories 0-11; AC
// end-of-block, sixteen zeros, and every run of 0-15 zeros before a magnitude of 1-10.
bool codable(bool ac, int symbol) {
  if (!ac) return symbol <= 11;
  int run = symbol >> 4, size = symbol & 15;
  return symbol == 0x00 || symbol == 0xF0 || (run <= 15 && size >= 1 && size <= 10);
}

// Huffman code lengths from symbol weights, limited to 16 bits, as the JPEG standard builds
// its optimal tables (Annex K.2); a reserved weight keeps any code from being all ones.
void buildTable(std::array<long, 257> weight, JHUFF_TBL& table) {
  constexpr int kReserved = 256;
  weight[kReserved] = 1;
  std::array<int, 257> length{}, next{};
  next.fill(-1);
  for (;;) {
    int a = -1, b = -1;
    for (int i = 0; i < 257; ++i)
      if (weight[i] > 0 && (a < 0 || weight[i] <= weight[a])) a = i;
    for (int i = 0; i < 257; ++i)
      if (weight[i] > 0 && i != a && (b < 0 || weight[i] <= weight[b])) b = i;
    if (b < 0) break;
    weight[a] += weight[b];
    weight[b] = 0;
    for (int i = a;; i = next[i]) {
      ++length[i];
      if (next[i] < 0) {
        next[i] = b;
        break;
      }
    }
    for (int i = b; i >= 0; i = next[i]) ++length[i];
  }
  std::array<int, 258> count{};
  for (int l : length)
    if (l > 0) ++count[l];
  for (int l = 257; l > 16; --l)
    while (count[l] > 0) {
      int j = l - 2;
      while (count[j] == 0) --j;
      count[l] -= 2;
      ++count[l - 1];
      count[j + 1] += 2;
      --count[j];
    }
  int longest = 16;
  while (count[longest] == 0) --longest;
  --count[longest];  // the reserved code
  std::memset(table.bits, 0, sizeof table.bits);
  for (int l = 1; l <= 16; ++l) table.bits[l] = static_cast<UINT8>(count[l]);
  // Symbols in order of their lengths before limiting, which limiting keeps.
  int k = 0;
  for (int l = 1; l <= 256; ++l)
    for (int symbol = 0; symbol < 256; ++symbol)
      if (length[symbol] == l) table.huffval[k++] = static_cast<UINT8>(symbol);
  table.sent_table = FALSE;
}

// A table that codes every symbol, close to `measured` (optimal for one picture, which holds
// only the symbols that picture used): seen symbols keep their weight, unseen ones get the
// least.
void completeTable(const JHUFF_TBL& measured, bool ac, JHUFF_TBL& complete) {
  std::array<long, 257> weight{};
  for (int symbol = 0; symbol < 256; ++symbol)
    if (codable(ac, symbol)) weight[symbol] = 1;
  int k = 0;
  for (int l = 1; l <= 16; ++l)
    for (int n = 0; n < measured.bits[l]; ++n) weight[measured.huffval[k++]] = 1L << (16 - l);
  buildTable(weight, complete);
}

}  // namespace

struct JpegPlaneCoder::State {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  bool made = false;
  std::vector<uint8_t> buffer;  // grows, never shrinks
  size_t written = 0;

  // Huffman tables adapted to recent pictures (0 luma, 1 chroma), and what they were made for.
  JHUFF_TBL dc[2]{}, ac[2]{};
  int tableUses = kTableLifetime;  // pictures coded with them; at the lifetime they are remade
  int tableWidth = 0, tableHeight = 0, tableQuality = 0;
};

namespace {

using State = JpegPlaneCoder::State;

State& stateOf(j_common_ptr info) { return *static_cast<State*>(info->client_data); }
State& stateOf(j_compress_ptr info) { return stateOf(reinterpret_cast<j_common_ptr>(info)); }

// libjpeg's errors come back here instead of ending the process.
[[noreturn]] void onError(j_common_ptr info) {
  State& state = stateOf(info);
  info->err->format_message(info, state.message);
  std::longjmp(state.failed, 1);
}
void onMessage(j_common_ptr, int) {}

void startDestination(j_compress_ptr info) {
  State& state = stateOf(info);
  info->dest->next_output_byte = state.buffer.data();
  info->dest->free_in_buffer = state.buffer.size();
}
boolean growDestination(j_compress_ptr info) {
  State& state = stateOf(info);
  size_t used = state.buffer.size();
  state.buffer.resize(used * 2);
  info->dest->next_output_byte = state.buffer.data() + used;
  info->dest->free_in_buffer = state.buffer.size() - used;
  return TRUE;
}
void endDestination(j_compress_ptr info) {
  State& state = stateOf(info);
  state.written = state.buffer.size() - info->dest->free_in_buffer;
}

void setUp(State& state) {
  jpeg_compress_struct& info = state.info;
  info.err = jpeg_std_error(&state.errors);
  state.errors.error_exit = onError;
  state.errors.emit_message = onMessage;
  jpeg_create_compress(&info);
  info.client_data = &state;
  state.destination.init_destination = startDestination;
  state.destination.empty_output_buffer = growDestination;
  state.destination.term_destination = endDestination;
  info.dest = &state.destination;
  state.made = true;
}

// Whole blocks are coded: each row's last sample is repeated to the block edge.
void padRows(Yuv420Image& picture) {
  for (int c = 0; c < 3; ++c) {
    int width = c ? picture.chromaWidth() : picture.width();
    int height = c ? picture.chromaHeight() : picture.height();
    int padded = c ? (width + 7) / 8 * 8 : (width + 15) / 16 * 16;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = picture.plane(c) + static_cast<size_t>(y) * picture.stride(c);
      std::memset(row + width, row[width - 1], static_cast<size_t>(padded - width));
    }
  }
}

// Compresses `picture`; false with state.message set when libjpeg failed. Holds no object with
// a destructor, as a failure leaves it by longjmp.
bool run(State& state, Yuv420Image& picture, int quality) {
  jpeg_compress_struct& info = state.info;
  if (setjmp(state.failed)) return false;
  if (!state.made) setUp(state);
  int width = picture.width(), height = picture.height();
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  info.dct_method = JDCT_ISLOW;
  info.raw_data_in = TRUE;
  info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.comp_info[c].quant_tbl_no = 0;
  }
  jpeg_add_quant_table(&info, 0, kSteps, jpeg_quality_scaling(quality), TRUE);
  JQUANT_TBL& steps = *info.quant_tbl_ptrs[0];
  steps.quantval[0] = std::max<UINT16>(steps.quantval[0], kMinDcStep);

  // Optimal Huffman tables cost a second pass over the picture, so they are measured on one
  // picture in kTableLifetime and, completed to code any symbol, serve the pictures after it.
  bool measure = state.tableUses >= kTableLifetime || state.tableWidth != width ||
                 state.tableHeight != height || state.tableQuality != quality;
  info.optimize_coding = measure;
  if (!measure) {
    for (int t = 0; t < 2; ++t) {
      *info.dc_huff_tbl_ptrs[t] = state.dc[t];
      *info.ac_huff_tbl_ptrs[t] = state.ac[t];
    }
    ++state.tableUses;
  }

  padRows(picture);
  if (state.buffer.size() < 65536) state.buffer.resize(65536);
  jpeg_start_compress(&info, TRUE);
  // Rows below the picture repeat its last row.
  int chromaHeight = picture.chromaHeight();
  JSAMPROW luma[16], blue[8], red[8];
  JSAMPARRAY planes[3] = {luma, blue, red};
  for (int top = 0; top < height; top += 16) {
    for (int i = 0; i < 16; ++i) {
      size_t y = static_cast<size_t>(std::min(top + i, height - 1));
      luma[i] = picture.plane(0) + y * picture.stride(0);
    }
    for (int i = 0; i < 8; ++i) {
      size_t y = static_cast<size_t>(std::min(top / 2 + i, chromaHeight - 1));
      blue[i] = picture.plane(1) + y * picture.stride(1);
      red[i] = picture.plane(2) + y * picture.stride(2);
    }
    jpeg_write_raw_data(&info, planes, 16);
  }
  jpeg_finish_compress(&info);

  if (measure) {
    // libjpeg left this picture's optimal tables in place of the defaults.
    for (int t = 0; t < 2; ++t) {
      completeTable(*info.dc_huff_tbl_ptrs[t], false, state.dc[t]);
      completeTable(*info.ac_huff_tbl_ptrs[t], true, state.ac[t]);
    }
    state.tableUses = 0;
    state.tableWidth = width;
    state.tableHeight = height;
    state.tableQuality = quality;
  }
  return true;
}

}  // namespace

JpegPlaneCoder::JpegPlaneCoder() : state_(std::make_unique<State>()) {}

JpegPlaneCoder::~JpegPlaneCoder() {
  if (state_->made) jpeg_destroy_compress(&state_->info);
}

void JpegPlaneCoder::compress(Yuv420Image& picture, int quality, std::vector<uint8_t>& out) {
  if (!run(*state_, picture, std::clamp(quality, 1, 100))) {
    jpeg_abort_compress(&state_->info);
    state_->tableUses = kTableLifetime;
    throw Error("Preview", 2,
                std::string("The camera preview could not be made: libjpeg failed (") +
                    state_->message + ").");
  }
  out.assign(state_->buffer.data(), state_->buffer.data() + state_->written);
}

}  // namespace tavolu
