# Says how big LANFERRY.COM is: the file (image) and its memory, from 100h
# to the end of the BSS, of the 64 KB segment.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __bss_end" found "${symbols}")
set(bssend ${CMAKE_MATCH_1})
file(SIZE ${COM} image)
math(EXPR memory "0x${bssend} - 0x100")
message(STATUS "LANFERRY.COM: ${image} bytes of image, ${memory} bytes of memory with the BSS")
