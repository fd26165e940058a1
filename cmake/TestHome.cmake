# Run by CTest around every test (cmake -DACTION=prepare|check -DHOME_DIR=<home> -DCACHE_DIR=<cache>
# -P TestHome.cmake). The tests get a home of their own in the build folder, never the user's:
# prepare empties it before a run; check fails the run when a test left anything in it.
if(ACTION STREQUAL "prepare")
  file(REMOVE_RECURSE "${HOME_DIR}")
  file(MAKE_DIRECTORY "${HOME_DIR}" "${CACHE_DIR}")
elseif(ACTION STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${HOME_DIR}" "${HOME_DIR}/*")
  if(left)
    list(SORT left)
    list(JOIN left "\n  ~/" shown)
    message(FATAL_ERROR "the tests wrote into their home folder (${HOME_DIR}), which no test may touch:\n  ~/${shown}")
  endif()
else()
  message(FATAL_ERROR "TestHome.cmake: ACTION must be prepare or check")
endif()
