# Warnings for a target of this project: -Wall -Wextra, and -Werror with ONDRELXB_WERROR.
# Per target, so that the programs of others built beside ours (a find_package consumer,
# third-party code) keep their own settings.
function(ondrelxb_enable_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ONDRELXB_WERROR}>:-Werror>)
endfunction()

# A static library of this project under the one naming scheme: target ondrelxb_<name>,
# linked by others through ondrelxb::<name>.
function(ondrelxb_add_library name)
  add_library(ondrelxb_${name} STATIC ${ARGN})
  add_library(ondrelxb::${name} ALIAS ondrelxb_${name})
  ondrelxb_enable_warnings(ondrelxb_${name})
endfunction()
