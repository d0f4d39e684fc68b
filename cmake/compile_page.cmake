# Compiles a folder of page files into a C source that registers them as a
# GResource under PREFIX. Arguments: DIR, PREFIX, OUT_C, NAME.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(f ${files})
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
get_filename_component(out_dir ${OUT_C} DIRECTORY)
set(xml_file ${out_dir}/${NAME}.gresource.xml)
file(WRITE ${xml_file} "${xml}")
execute_process(
  COMMAND glib-compile-resources --generate-source --c-name ${NAME}
          --sourcedir ${DIR} --target ${OUT_C} ${xml_file}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${DIR}")
endif()
