# cmake -DREADME=<README.md> -DOUT=<file.c> -P extract_readme_example.cmake
# Writes the C program of the README's "Using it from C" section to OUT, so
# that the program a new user copies is the one that is built and run.
file(READ "${README}" text)
string(FIND "${text}" "## Using it from C" section)
if(section EQUAL -1)
  message(FATAL_ERROR "${README} has no \"Using it from C\" section")
endif()
string(SUBSTRING "${text}" ${section} -1 text)
string(FIND "${text}" "```c\n" open)
if(open EQUAL -1)
  message(FATAL_ERROR "the \"Using it from C\" section of ${README} has no C block")
endif()
math(EXPR open "${open} + 5")
string(SUBSTRING "${text}" ${open} -1 text)
string(FIND "${text}" "```" close)
string(SUBSTRING "${text}" 0 ${close} program)
file(WRITE "${OUT}.new" "${program}")
# Rewritten only when changed, so that an unchanged README rebuilds nothing.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
