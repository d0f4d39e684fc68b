# Writes a header with the text of IN as a C string constant NAME.
file(READ ${IN} text)
file(WRITE ${OUT} "#pragma once\n// Generated from ${IN}.\ninline constexpr const char ${NAME}[] = R\"KESTROVA_EMBED(${text})KESTROVA_EMBED\";\n")
