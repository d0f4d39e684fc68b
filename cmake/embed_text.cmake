# Writes a header with the text of IN as a C string constant NAME. The file's
# final line break belongs to the file, not to the text, and is left out.
file(READ ${IN} text)
string(REGEX REPLACE "\n$" "" text "${text}")
file(WRITE ${OUT} "#pragma once\n// Generated from ${IN}.\ninline constexpr const char ${NAME}[] = R\"KESTROVA_EMBED(${text})KESTROVA_EMBED\";\n")
