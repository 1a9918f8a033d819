// The library's splitter, compiled into the command (see text_split.h).
#include "../../src/text_split.cpp"
