# fw_layer(<name> SOURCES <files...> [USES <targets...>])
# One layer of the provider: the static library fw_<name> made of exactly the listed sources,
# compiled with hidden visibility. Its public headers live in include/<name>/ beside the sources
# and are included as "<name>/file.h"; headers next to the sources are the layer's own and are
# included by their bare name. USES names what the layer stands on (lower layers, common/,
# libraries); nothing else is on its include path, so an include of a higher layer fails to
# build. Every layer's objects go into libfwupdate.so. Tests of a layer's own parts link
# fw_<name>_internals, which adds the folder of its own headers to their include path.
function(fw_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;USES" ${ARGN})
  add_library(fw_${name} STATIC ${L_SOURCES})
  target_include_directories(fw_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(fw_${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(fw_${name} PUBLIC ${L_USES})
  set_property(GLOBAL APPEND PROPERTY FW_PROVIDER_LAYERS fw_${name})
  add_library(fw_${name}_internals INTERFACE)
  target_include_directories(fw_${name}_internals INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fw_${name}_internals INTERFACE fw_${name})
endfunction()
