# Included by ctest: adds each test of the Python package (tests/python,
# collected by pytest) as a test of its own, run by Debian's python3 with the
# build's package and runner.
set(ENV{PYTHONPATH} ${COORDGAME_PYTHONPATH})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
execute_process(
  COMMAND ${COORDGAME_PYTHON} -m pytest --collect-only -q -p no:cacheprovider .
  WORKING_DIRECTORY ${COORDGAME_PYTHON_TESTS}
  OUTPUT_VARIABLE collected
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # Collecting failed: a test that fails, saying why.
  add_test(python.collect ${COORDGAME_PYTHON} -m pytest --collect-only -p no:cacheprovider .)
  set_tests_properties(python.collect PROPERTIES ENVIRONMENT "PYTHONPATH=${COORDGAME_PYTHONPATH}"
                       WORKING_DIRECTORY ${COORDGAME_PYTHON_TESTS})
  return()
endif()
string(REPLACE "\n" ";" lines "${collected}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ]+\\.py::")
    add_test(python.${line} ${COORDGAME_PYTHON} -m pytest -q -p no:cacheprovider ${line})
    set_tests_properties(python.${line} PROPERTIES
      ENVIRONMENT "PYTHONPATH=${COORDGAME_PYTHONPATH};COORDGAME_HEADLESS=${COORDGAME_HEADLESS};PYTHONDONTWRITEBYTECODE=1"
      WORKING_DIRECTORY ${COORDGAME_PYTHON_TESTS} TIMEOUT 1800)
  endif()
endforeach()
