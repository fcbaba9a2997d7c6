# Compiler warnings for our own targets only; errors where this is the project being built, not
# a part of someone else's build whose compiler may warn where ours does not.
option(HOOK_CHAIN_WARNINGS_AS_ERRORS "Compiler warnings of hook_chain's own targets are errors" ${PROJECT_IS_TOP_LEVEL})
function(hook_chain_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${HOOK_CHAIN_WARNINGS_AS_ERRORS}>:-Werror> -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
    # GCC 12 at -O3, the Release build's level, reports overlapping copies inside std::string's
    # operator+ that cannot happen (GCC bug 105329, fixed in 13).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict>)
endfunction()
