# Runs the report probe on one input and passes only when the run stopped with a non-zero exit
# and the expected sanitizer's report.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
file(WRITE ${WORKDIR}/input ${INPUT})
execute_process(COMMAND ${PROBE} -artifact_prefix=${WORKDIR}/ ${WORKDIR}/input
  WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the probe exited with 0 after input '${INPUT}': the report did not stop it")
endif()
string(FIND "${out}${err}" "${REPORT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the probe exited with ${rc} but printed no ${REPORT} report")
endif()
