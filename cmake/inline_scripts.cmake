# Writes the HTML page IN to OUT with each `<script src="file"></script>` that
# names a file beside it replaced by that file's text, so the page is one
# self-contained text wherever it is served from.
file(READ ${IN} html)
get_filename_component(dir ${IN} DIRECTORY)
string(REGEX MATCHALL "<script src=\"[^\"]+\"></script>" tags "${html}")
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "<script src=\"([^\"]+)\"></script>" "\\1" source "${tag}")
  file(READ ${dir}/${source} script)
  string(REPLACE "${tag}" "<script>\n${script}</script>" html "${html}")
endforeach()
file(WRITE ${OUT} "${html}")
