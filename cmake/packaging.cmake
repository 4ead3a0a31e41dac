# ---- Packaging: the man page, and a Debian package made by `cpack -G DEB` -------------
# From a build directory:
#   cmake --install . --prefix /usr/local     bin/tweem and share/man/man1/tweem.1
#   cpack -G DEB                              tweem_VERSION_ARCH.deb
include(GNUInstallDirs)
install(FILES docs/tweem.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The maintainer line: given on the command line, else whoever the git config names,
# else the project's own placeholder.
set(TWEEM_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the .deb, as Name <address>")
if(NOT TWEEM_PACKAGE_MAINTAINER)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE tweem_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE tweem_git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(tweem_git_name AND tweem_git_email)
    set(TWEEM_PACKAGE_MAINTAINER "${tweem_git_name} <${tweem_git_email}>")
  else()
    set(TWEEM_PACKAGE_MAINTAINER "tweem maintainers <maintainers@tweem.invalid>")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tweem)
set(CPACK_PACKAGE_VENDOR "tweem")
set(CPACK_PACKAGE_CONTACT "${TWEEM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal alert that a long job has finished")
# The long description, one string; its line breaks stay as they are in the package.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Run tweem after a long job (scp big.iso host: ; tweem) so that you cannot\n"
  "miss that it has finished. It draws a framed panel with a shadow over the\n"
  "lower part of the terminal, sweeps a bar across it, sounds alternating\n"
  "500 Hz and 800 Hz tones and blinks COMPLETE!! beside the date and time\n"
  "until a key is pressed, then thanks you, plays a short falling run of tones\n"
  "and exits with status 0, leaving the panel on the screen. It reads no\n"
  "command line, no files and no settings.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TWEEM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the libraries the binary links (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
