# Not exported: consumers of the installed library choose their own warnings.
add_library(project_warnings INTERFACE)
add_library(pacely::warnings ALIAS project_warnings)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
endif()
