# Packs the browser extension (extension/) as a zip beside the other
# packages, its manifest at the top as both browsers' stores and their
# "load" buttons for a packed extension want it. Run by CPack before it
# builds a package (CPACK_PRE_BUILD_SCRIPTS), with the CPACK_ variables set.
set(zip ${CPACK_PACKAGE_DIRECTORY}/tessary-downloader-extension-${CPACK_PACKAGE_VERSION}.zip)
file(REMOVE ${zip})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip manifest.json background.js icons
  WORKING_DIRECTORY ${CPACK_TESSARY_EXTENSION_FOLDER}
  RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "The extension could not be packed into ${zip}: ${packed}")
endif()
message(STATUS "Extension: ${zip}")
