# Shared build rules: warnings, sanitizers, dependencies found once, and test registration.

set(OV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

if(OV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(OV_DEBUG_LOCKS=1)
endif()
if(OV_WITH_FUZZ)
  # Every library gets libFuzzer's coverage instrumentation and the sanitizers; only the fuzz
  # targets link libFuzzer's main (ov_fuzz in fuzz/CMakeLists.txt).
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OV_WITH_FUZZ needs clang and libFuzzer: use scripts/build.sh fuzz")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -Wno-unknown-warning-option)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR OV_WITH_TESTS)
  # Lock misuse (taking a non-re-entrant lock twice) aborts in debug and test builds.
  add_compile_definitions(OV_DEBUG_LOCKS=1)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
if(OV_WITH_TESTS)
  find_package(GTest REQUIRED)
endif()

# ov_library(NAME SOURCES... [LIBS ...]): a static library for one area, with the warnings on and
# app/src as its include root, so code includes "state/db.h", "applog/log.h" and so on.
function(ov_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/app/src)
  target_compile_options(${name} PRIVATE ${OV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  if(OV_WITH_DESKTOP)
    # The desktop application is linked into a loadable module (bin/helpers/orvanta-app.so), so
    # its libraries are position-independent; nothing of them is exported from a module.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# ov_test(NAME SOURCES... [LIBS ...] [LABELS unit|desktop|slow ...] [TIMEOUT s] [DESKTOP])
# A GoogleTest program registered with CTest under its labels. DESKTOP runs it inside its own
# private desktop session (scripts/desktop-session.sh), so desktop tests can run in parallel.
set_property(GLOBAL PROPERTY OV_TEST_TARGETS "")
set_property(GLOBAL PROPERTY OV_UNIT_TEST_TARGETS "")
function(ov_test name)
  cmake_parse_arguments(A "DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/app/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${OV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(A_DESKTOP)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/desktop-session.sh $<TARGET_FILE:${name}> ${A_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${A_ARGS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "OV_SOURCE_DIR=${CMAKE_SOURCE_DIR};OV_BUILD_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
  set_property(GLOBAL APPEND PROPERTY OV_TEST_TARGETS ${name})
  if("unit" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY OV_UNIT_TEST_TARGETS ${name})
  endif()
endfunction()

# Aggregate targets so a run builds only what its tests need: `all-tests` and `unit-tests`.
function(ov_finish_test_targets)
  get_property(all GLOBAL PROPERTY OV_TEST_TARGETS)
  get_property(unit GLOBAL PROPERTY OV_UNIT_TEST_TARGETS)
  add_custom_target(all-tests)
  add_custom_target(unit-tests)
  if(all)
    add_dependencies(all-tests ${all})
  endif()
  if(unit)
    add_dependencies(unit-tests ${unit})
  endif()
endfunction()

# Where the deliverables land in a build tree: the program in bin/, the speech workers beside it
# in bin/helpers/ (the program looks for them there). `orvanta-all` builds all three.
set(OV_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(OV_HELPERS_DIR ${OV_BIN_DIR}/helpers)
add_custom_target(orvanta-all)
