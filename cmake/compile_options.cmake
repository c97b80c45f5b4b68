# Results are defined to the last bit: plain IEEE doubles rounded at every operation,
# no contraction into FMA, no value-changing optimisation. On i686 the arithmetic
# runs in SSE2 registers, never on the x87 unit. The project and the Python package's
# own build (python/) both include this.
add_compile_options(-ffp-contract=off -fno-fast-math -fno-math-errno -Wall -Wextra)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i686|i386|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
