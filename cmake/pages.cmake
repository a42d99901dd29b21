# Embeds every file of pages/ into a generated source, compressed with Brotli at build time.
find_program(BROTLI_EXE brotli REQUIRED)
file(GLOB TW_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pages/*)
set(TW_PAGES_CPP ${CMAKE_BINARY_DIR}/generated/embedded_pages.cpp)
add_custom_command(
  OUTPUT ${TW_PAGES_CPP}
  COMMAND ${CMAKE_COMMAND} -DPAGES_DIR=${CMAKE_SOURCE_DIR}/pages -DOUT=${TW_PAGES_CPP}
          -DBROTLI=${BROTLI_EXE} -P ${CMAKE_SOURCE_DIR}/cmake/embed_pages.cmake
  DEPENDS ${TW_PAGE_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_pages.cmake
  COMMENT "Embedding pages")
