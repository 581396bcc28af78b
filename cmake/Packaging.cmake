# Licence notes of the bundled files and the Debian package (`cpack -G DEB` in the build folder,
# or scripts/package).

# The licence of the bundled segmentation model, in Debian's machine-readable copyright format
# with the full licence text, so that an installation copied anywhere carries it.
if(TAVOLU_SEGMENT)
  set(TAVOLU_COPYRIGHT_MODEL_DIR ${TAVOLU_INSTALL_DATADIR}/selfie_segmentation)
  set(apache /usr/share/common-licenses/Apache-2.0)
  if(EXISTS ${apache})
    file(READ ${apache} text)
    # Continuation lines start with a space; an empty line is written as " .".
    string(REGEX REPLACE "^\n+|\n+$" "" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    set(TAVOLU_APACHE_LICENSE_TEXT "${text}")
  else()
    set(TAVOLU_APACHE_LICENSE_TEXT " https://www.apache.org/licenses/LICENSE-2.0")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME tavolu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(TAVOLU_PACKAGE_MAINTAINER "Tavolu developers" CACHE STRING
  "Maintainer field of the Debian package, \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${TAVOLU_PACKAGE_MAINTAINER}")
# The package installs where the build was configured to, so the programs' fallback to the
# configured prefix names the same folders (scripts/package configures /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The shared libraries the programs load are read off the programs by dpkg-shlibdeps; the speech
# model and the English word list that capitalises names in captions are data, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(deps)
if(TAVOLU_SPEECH)
  list(APPEND deps pocketsphinx-en-us wamerican)
endif()
list(JOIN deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines.
set(CPACK_PACKAGE_DESCRIPTION "tavolu-capture records screens, windows, cameras and audio and
lists the capture sources; tavolu-segment turns a camera video into a person matte video;
tavolu-speech transcribes an audio file into caption segments. A host application starts them
as child processes.")
include(CPack)
