# Runs the Vite build of the pages into OUT_DIR, from the node_modules that scripts/setup.sh
# installed (npm ci). Called by the build with -DWEB_DIR=… -DOUT_DIR=… -DNPM=… -DSTAMP=….
if(NOT NPM)
  message(FATAL_ERROR "web pages: npm was not found. Install node and npm (scripts/setup.sh) and configure again.")
endif()
if(NOT EXISTS "${WEB_DIR}/node_modules/vite/package.json")
  message(FATAL_ERROR "web pages: ${WEB_DIR}/node_modules is missing. Run scripts/setup.sh "
                      "(it runs `npm ci --ignore-scripts` in app/web).")
endif()
set(lock_stamp "${WEB_DIR}/node_modules/.ov-lock-hash")
file(SHA256 "${WEB_DIR}/package-lock.json" want)
if(EXISTS "${lock_stamp}")
  file(STRINGS "${lock_stamp}" have LIMIT_COUNT 1)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "web pages: app/web/node_modules does not match package-lock.json. Run scripts/setup.sh.")
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env OV_WEB_OUT_DIR=${OUT_DIR} ${NPM} run --silent build -- --logLevel warn
  WORKING_DIRECTORY ${WEB_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "web pages: the Vite build failed (${rc})")
endif()
file(TOUCH ${STAMP})
