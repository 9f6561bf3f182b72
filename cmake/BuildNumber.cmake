# The build number both programs carry (the agent reports it, the app compares it): the cache
# variable when set, else the number of commits at configure time, else 0 outside a git clone.
set(QUILLBROOK_BUILD "" CACHE STRING "Build number compiled into quillbrook and quillbrook-mcp (default: git commit count)")
if(QUILLBROOK_BUILD)
  set(QUILLBROOK_BUILD_NUMBER "${QUILLBROOK_BUILD}")
else()
  set(QUILLBROOK_BUILD_NUMBER "0")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND commits MATCHES "^[0-9]+$")
      set(QUILLBROOK_BUILD_NUMBER "${commits}")
    endif()
  endif()
endif()
message(STATUS "Quillbrook build number: ${QUILLBROOK_BUILD_NUMBER}")
