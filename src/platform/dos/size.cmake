# Says how big LANFERRY.COM is: the file (image), its code, and the memory
# of its data segment (constants, data and BSS) of the 64 KB there.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
foreach(name __text_end __bss_end)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  set(${name} ${CMAKE_MATCH_1})
endforeach()
file(SIZE ${COM} image)
math(EXPR code "0x${__text_end} - 0x100")
math(EXPR data "0x${__bss_end}")
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${image} bytes of image; ${code} bytes of code, "
               "${data} bytes of data and BSS (and a 4 KB stack) in the data segment")
