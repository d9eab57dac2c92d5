# Writes OUT, a C++ source that defines FUNCTION() in NAMESPACE, returning
# the bytes of each file in FILES ("|" separated) as EmbeddedFile records
# (base/embedded_file.h), named by their path relative to BASE. Run with
# cmake -P at build time: g++ 12 has no #embed.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS files)
  file(RELATIVE_PATH name ${BASE} ${path})
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps the array valid for an empty file.
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated at build time by cmake/embed_files.cmake.\n")
string(APPEND source "#include <span>\n\n#include \"base/embedded_file.h\"\n\n")
string(APPEND source "namespace ${NAMESPACE} {\n")
if(index EQUAL 0)
  string(APPEND source "\nstd::span<const EmbeddedFile> ${FUNCTION}() { return {}; }\n")
else()
  string(APPEND source "namespace {\n\n${arrays}\n}  // namespace\n\n")
  string(APPEND source "std::span<const EmbeddedFile> ${FUNCTION}() {\n")
  string(APPEND source "  static const EmbeddedFile files[] = {\n${entries}  };\n  return files;\n}\n")
endif()
string(APPEND source "\n}  // namespace ${NAMESPACE}\n")

# Rewrite only on change, so an unchanged file set does not recompile.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUT} "${source}")
