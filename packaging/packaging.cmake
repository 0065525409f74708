# Packages a user installs, built by CPack from the program's build:
#   Linux:   tessary-downloader_<version>_<arch>.deb
#   Windows: TessaryDownloader-windows-x64.zip
# `cmake --build --preset release --target package` (or `cpack` in the build
# folder) makes the one for the system the build is for.

set(CPACK_PACKAGE_NAME tessary-downloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessary Downloader developers")
set(CPACK_PACKAGE_CONTACT "Tessary Downloader developers <packages@tessary-downloader.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop media downloader driving yt-dlp and gallery-dl")
set(CPACK_STRIP_FILES ON)
# Folders in the package are world-readable whatever the packager's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A folder to unpack anywhere: the program with web/ beside it, as it runs
  # from the build, and a README. packaging/windows/add-tools.sh adds the
  # tools the first start copies into the user's tool folder.
  install(TARGETS tessary_downloader RUNTIME DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION web)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME TessaryDownloader-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # The program keeps web/ beside itself and finds it through its own real
  # path (/proc/self/exe), so the launcher in /usr/bin is a plain link.
  set(TESSARY_PROGRAM_FOLDER lib/tessary-downloader)
  install(TARGETS tessary_downloader RUNTIME DESTINATION ${TESSARY_PROGRAM_FOLDER})
  # The modules it loads from its own folder: dpkg-shlibdeps reads them as
  # it reads the program, so the libraries they link (GTK, libcurl) are
  # among the package's dependencies although the program loads them late.
  install(TARGETS tessary_desktop_module tessary_https_module LIBRARY DESTINATION ${TESSARY_PROGRAM_FOLDER})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${TESSARY_PROGRAM_FOLDER}/web)

  # Links made here and installed as links: the launcher, and Debian's tools
  # in the program's folder, which the first start copies into the user's
  # tool folder as it does tools that come with the program. They name the
  # tools absolutely: they point outside the package.
  set(links ${CMAKE_BINARY_DIR}/package-links)
  file(MAKE_DIRECTORY ${links}/bin ${links}/program)
  file(CREATE_LINK ../${TESSARY_PROGRAM_FOLDER}/${TESSARY_PROGRAM_NAME} ${links}/bin/tessary-downloader SYMBOLIC)
  install(FILES ${links}/bin/tessary-downloader DESTINATION bin)
  foreach(tool yt-dlp gallery-dl ffmpeg)
    file(CREATE_LINK /usr/bin/${tool} ${links}/program/${tool} SYMBOLIC)
    install(FILES ${links}/program/${tool} DESTINATION ${TESSARY_PROGRAM_FOLDER})
  endforeach()

  # The application menu entry and its icon in every size the desktop asks for.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tessary-downloader.desktop DESTINATION share/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/tessary-downloader-${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tessary-downloader.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/tessary-downloader.svg DESTINATION share/icons/hicolor/scalable/apps)
  # What the program does with Debian's tools and the Tools panel's.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/README DESTINATION share/doc/tessary-downloader)

  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE TESSARY_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT TESSARY_DEB_ARCHITECTURE)
    set(TESSARY_DEB_ARCHITECTURE amd64)
  endif()
  set(TESSARY_DEB_FILE ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${TESSARY_DEB_ARCHITECTURE}.deb)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME ${TESSARY_DEB_FILE})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TESSARY_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tessary Downloader downloads videos and audio (single items and playlists)
with yt-dlp and pictures with gallery-dl, and combines them to save a whole
social-media profile. It shows its window in Chromium, Chrome or Edge.")
  # The tools it drives and the browser its window opens in; the shared
  # libraries it links come from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, gallery-dl, ffmpeg, chromium | google-chrome-stable | microsoft-edge-stable")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # The package, unpacked and started: `ctest -L package` in any build folder.
  enable_testing()
  add_test(NAME package_deb_build
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME package_deb
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/deb_package_test.sh ${CMAKE_BINARY_DIR}/${TESSARY_DEB_FILE})
  set_tests_properties(package_deb_build PROPERTIES LABELS package FIXTURES_SETUP deb_file TIMEOUT 300)
  set_tests_properties(package_deb PROPERTIES LABELS package FIXTURES_REQUIRED deb_file TIMEOUT 120)
endif()

include(CPack)
