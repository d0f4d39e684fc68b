# Builds the page with npm (installing its packages first when needed).
if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND_DIR}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
execute_process(COMMAND npm run build WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${FRONTEND_DIR}")
endif()
