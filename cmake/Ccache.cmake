# Use ccache when it is there; builds share the cache across build folders.
find_program(ZEL_CCACHE ccache)
if(ZEL_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ZEL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZEL_CCACHE}")
endif()
