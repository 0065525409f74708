# The Windows program: GUI subsystem (no console window opens with it), an
# icon, an application manifest and a version resource.
set(TESSARY_ICON ${CMAKE_SOURCE_DIR}/packaging/icons/TessaryDownloader.ico)
set(TESSARY_MANIFEST_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(TESSARY_MANIFEST ${CMAKE_BINARY_DIR}/TessaryDownloader.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/TessaryDownloader.exe.manifest ${TESSARY_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/resources.rc.in ${CMAKE_BINARY_DIR}/resources.rc @ONLY)
# windres does not see the manifest as something the resource file includes.
set_source_files_properties(${CMAKE_BINARY_DIR}/resources.rc PROPERTIES OBJECT_DEPENDS ${TESSARY_MANIFEST})
enable_language(RC)
target_sources(tessary_downloader PRIVATE ${CMAKE_BINARY_DIR}/resources.rc)
target_link_options(tessary_downloader PRIVATE -mwindows)

# Asio and Beast give the server's unoptimised object file more sections and
# longer names than a COFF object holds: the bridge is always optimised here.
target_compile_options(tessary_bridge PRIVATE -Wa,-mbig-obj -O2 -g0)
