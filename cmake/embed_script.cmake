# Writes a source defining `const char NAME[]` as the text of IN (NUL-ended) in namespace NS.
# Run as: cmake -DIN=file -DOUT=file.cpp -DNAME=kScript -DNS=a::b -P embed_script.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${IN} NAME)
set(body "// Generated from ${name}; do not edit.\nnamespace ${NS} {\nextern const char ${NAME}[];\nconst char ${NAME}[] = {${bytes}0x00};\n}  // namespace ${NS}\n")
get_filename_component(outdir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${outdir})
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
