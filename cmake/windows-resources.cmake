# The Windows program: GUI subsystem (no console window opens with it), an
# icon and a version resource.
set(TESSARY_ICON ${CMAKE_SOURCE_DIR}/packaging/icons/tessary-downloader.ico)
if(EXISTS ${TESSARY_ICON})
  set(TESSARY_RC_ICON "1 ICON \"${TESSARY_ICON}\"")
else()
  set(TESSARY_RC_ICON "// no icon yet: ${TESSARY_ICON} is missing")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/windows/resources.rc.in ${CMAKE_BINARY_DIR}/resources.rc @ONLY)
enable_language(RC)
target_sources(tessary_downloader PRIVATE ${CMAKE_BINARY_DIR}/resources.rc)
target_link_options(tessary_downloader PRIVATE -mwindows)

# Asio and Beast give the server's unoptimised object file more sections
# than the classic COFF format holds.
target_compile_options(tessary_bridge PRIVATE -Wa,-mbig-obj)
