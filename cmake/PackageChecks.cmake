# Read by cpack before it builds the package. Without dpkg-shlibdeps cpack would
# still build it, but naming none of the libraries it links, so that apt would
# install it without them.
find_program(TZ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TZ_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is missing (package dpkg-dev): the package would not name the libraries it needs. Run scripts/bootstrap first.")
endif()
