# The Windows program: GUI subsystem (no console window opens with it), an
# icon and a version resource.
set(TESSARY_ICON ${CMAKE_SOURCE_DIR}/packaging/icons/TessaryDownloader.ico)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/resources.rc.in ${CMAKE_BINARY_DIR}/resources.rc @ONLY)
enable_language(RC)
target_sources(tessary_downloader PRIVATE ${CMAKE_BINARY_DIR}/resources.rc)
target_link_options(tessary_downloader PRIVATE -mwindows)

# Asio and Beast give the server's unoptimised object file more sections and
# longer names than a COFF object holds: the bridge is always optimised here.
target_compile_options(tessary_bridge PRIVATE -Wa,-mbig-obj -O2 -g0)
