# Warnings for our own targets only; third-party code keeps its own flags.
function(tesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
