# Import libraries that bind a system DLL on the first call of one of its functions instead of at
# process start. The resident programs use these DLLs rarely or late, and loading one costs private
# memory for the life of the process (secur32 alone brings in the Kerberos and NTLM packages).
# Each cmake/delay/<name>.def lists only the functions the code calls; a call to a function missing
# there fails to link. Targets: pl_delay_<name>, linked in place of the plain import library.
set(pl_delay_dir ${CMAKE_BINARY_DIR}/delay)
file(MAKE_DIRECTORY ${pl_delay_dir})
file(GLOB pl_delay_defs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/delay/*.def)
foreach(def ${pl_delay_defs})
  get_filename_component(name ${def} NAME_WE)
  set(archive ${pl_delay_dir}/lib${name}_delay.a)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${archive}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "delay import library ${name}: ${errors}")
  endif()
  add_library(pl_delay_${name} INTERFACE)
  target_link_libraries(pl_delay_${name} INTERFACE ${archive})
endforeach()
