# Layers the build enforces. The source tree itself is never an include directory. Each folder
# of headers gets an include root of its own under build/include, holding a link to that one
# folder, and a target reaches a folder only through the libraries it links. So the DLL's
# sources cannot include anything from tools/, and each tool sees only what it uses.
#   c350_headers(TARGET PUBLIC|PRIVATE|INTERFACE FOLDER...)   FOLDER as in the includes: "tools/panel"
function(c350_headers target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "_" name ${folder})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    if(NOT EXISTS ${root}/${folder})
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()
