# kestrova_add_page(<target> DIR <folder> PREFIX <resource path> [NPM])
# An object library holding <folder> as a GResource under <resource path>.
# With NPM the folder is the output of the npm build of the page sources.
function(kestrova_add_page target)
  cmake_parse_arguments(PAGE "NPM" "DIR;PREFIX" "" ${ARGN})
  set(out_c ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  if(PAGE_NPM)
    get_filename_component(frontend ${PAGE_DIR} DIRECTORY)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*
         ${frontend}/index.html ${frontend}/package.json ${frontend}/package-lock.json
         ${frontend}/vite.config.* ${frontend}/tsconfig*.json)
    add_custom_command(
      OUTPUT ${out_c}
      COMMAND ${CMAKE_COMMAND} -DFRONTEND_DIR=${frontend} -P ${PROJECT_SOURCE_DIR}/cmake/build_frontend.cmake
      COMMAND ${CMAKE_COMMAND} -DDIR=${PAGE_DIR} -DPREFIX=${PAGE_PREFIX} -DOUT_C=${out_c} -DNAME=${target}
              -P ${PROJECT_SOURCE_DIR}/cmake/compile_page.cmake
      DEPENDS ${inputs}
      COMMENT "Building the page and compiling it into the program"
      VERBATIM)
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${PAGE_DIR}/*)
    add_custom_command(
      OUTPUT ${out_c}
      COMMAND ${CMAKE_COMMAND} -DDIR=${PAGE_DIR} -DPREFIX=${PAGE_PREFIX} -DOUT_C=${out_c} -DNAME=${target}
              -P ${PROJECT_SOURCE_DIR}/cmake/compile_page.cmake
      DEPENDS ${inputs}
      VERBATIM)
  endif()
  add_library(${target} OBJECT ${out_c})
  target_link_libraries(${target} PRIVATE PkgConfig::GIO)
endfunction()
