# The README's install command into a throwaway folder, then the package imported from
# there alone (PYTHONPATH that folder, and not the build tree's package). With --target
# pip sees no installed package, so Debian's NumPy is left out with --no-deps.
#   cmake -DPYTHON=... -DSOURCE=<repository>/python -DTARGET=<folder> -P check_install.cmake
file(REMOVE_RECURSE ${TARGET})
execute_process(COMMAND ${PYTHON} -m pip install --no-build-isolation --no-index --break-system-packages
    --no-deps --target ${TARGET} ${SOURCE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pip install failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARGET} ${PYTHON} -c
    "import gavrel, sys; assert gavrel.__file__.startswith(sys.argv[1]), gavrel.__file__; print(gavrel.__version__, gavrel.fit([1.0, 2.0], [0.0, 1.0], 1.0))"
    ${TARGET} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed package does not import: ${status}")
endif()
