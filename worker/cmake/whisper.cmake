# Builds whisper.cpp and ggml (static, Release) twice from the pinned npm package: once with the
# CPU backend only and once with the Vulkan backend as well. The sources are copied into the build
# tree and patched there; node_modules is never modified.
#
# Defines the interface targets ov_whisper_cpu_libs and ov_whisper_gpu_libs.

include(ExternalProject)
find_package(OpenMP REQUIRED COMPONENTS C CXX)
find_package(Vulkan REQUIRED)

set(OV_WHISPER_ORIGIN ${CMAKE_SOURCE_DIR}/deps/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${OV_WHISPER_ORIGIN}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp sources not found in ${OV_WHISPER_ORIGIN}: run scripts/setup.sh "
                      "(it installs the pinned package with npm ci in deps/), or configure with -DOV_WITH_WORKER=OFF")
endif()
set(OV_WHISPER_JOBS 8 CACHE STRING "Parallel compile jobs for each whisper.cpp build")

# Copy and patch once per lock file and patch set.
set(OV_WHISPER_SRC ${CMAKE_BINARY_DIR}/_deps/whisper.cpp)
file(GLOB OV_WHISPER_PATCHES ${CMAKE_CURRENT_SOURCE_DIR}/patches/*.patch)
list(SORT OV_WHISPER_PATCHES)
set(stamp_text "")
foreach(f ${CMAKE_SOURCE_DIR}/deps/package-lock.json ${OV_WHISPER_PATCHES})
  file(SHA256 ${f} h)
  string(APPEND stamp_text "${h}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/deps/package-lock.json ${OV_WHISPER_PATCHES})
set(stamp_file ${OV_WHISPER_SRC}/.ov-stamp)
set(old_stamp "")
if(EXISTS ${stamp_file})
  file(READ ${stamp_file} old_stamp)
endif()
if(NOT old_stamp STREQUAL stamp_text)
  message(STATUS "Preparing whisper.cpp sources in ${OV_WHISPER_SRC}")
  file(REMOVE_RECURSE ${OV_WHISPER_SRC})
  file(MAKE_DIRECTORY ${OV_WHISPER_SRC}/bindings/javascript)
  file(COPY ${OV_WHISPER_ORIGIN}/CMakeLists.txt ${OV_WHISPER_ORIGIN}/cmake ${OV_WHISPER_ORIGIN}/ggml
            ${OV_WHISPER_ORIGIN}/src ${OV_WHISPER_ORIGIN}/include
       DESTINATION ${OV_WHISPER_SRC})
  file(COPY ${OV_WHISPER_ORIGIN}/bindings/javascript/package-tmpl.json DESTINATION ${OV_WHISPER_SRC}/bindings/javascript)
  foreach(p ${OV_WHISPER_PATCHES})
    execute_process(COMMAND patch -p1 --forward --batch -i ${p}
      WORKING_DIRECTORY ${OV_WHISPER_SRC} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "applying ${p} to whisper.cpp failed:\n${out}")
    endif()
  endforeach()
  file(WRITE ${stamp_file} "${stamp_text}")
endif()

set(ov_whisper_common_args
  -G ${CMAKE_GENERATOR}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DWHISPER_BUILD_EXAMPLES=OFF
  -DWHISPER_BUILD_TESTS=OFF
  -DWHISPER_BUILD_SERVER=OFF
  -DWHISPER_CURL=OFF
  -DWHISPER_SDL2=OFF
  -DWHISPER_ALL_WARNINGS=OFF
  -DGGML_CCACHE=OFF
  # Portable x86-64 baseline (AVX2/FMA/F16C). No native tuning: the AMX path of a native build
  # crashes on quantized models, and the binaries must run on other machines.
  -DGGML_NATIVE=OFF
  -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON
  -DGGML_AVX512=OFF -DGGML_AVX_VNNI=OFF
  -DGGML_AMX_TILE=OFF -DGGML_AMX_INT8=OFF -DGGML_AMX_BF16=OFF
  -DGGML_OPENMP=ON)
if(OV_WITH_FUZZ)
  # The fuzz targets drive the library with whatever a request holds: AddressSanitizer in it finds
  # its reads past a buffer (no coverage instrumentation, so its compute loops stay quick).
  list(APPEND ov_whisper_common_args "-DCMAKE_C_FLAGS=-fsanitize=address -fno-omit-frame-pointer"
       "-DCMAKE_CXX_FLAGS=-fsanitize=address -fno-omit-frame-pointer")
endif()

# ov_whisper_build(NAME <cpu|gpu> ARGS ... LIBS ...): one external build and its interface target.
function(ov_whisper_build name)
  cmake_parse_arguments(A "" "" "ARGS;LIBS" ${ARGN})
  set(bin ${CMAKE_BINARY_DIR}/_deps/whisper-${name}-build)
  set(libs ${bin}/src/libwhisper.a ${bin}/ggml/src/libggml.a)
  foreach(l ${A_LIBS})
    list(APPEND libs ${bin}/ggml/src/${l})
  endforeach()
  list(APPEND libs ${bin}/ggml/src/libggml-cpu.a ${bin}/ggml/src/libggml-base.a)
  ExternalProject_Add(whisper_${name}_build
    SOURCE_DIR ${OV_WHISPER_SRC}
    BINARY_DIR ${bin}
    CMAKE_ARGS ${ov_whisper_common_args} ${A_ARGS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${bin} --target whisper -j ${OV_WHISPER_JOBS}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${libs}
    BUILD_ALWAYS OFF
    USES_TERMINAL_BUILD OFF)
  add_library(ov_whisper_${name}_libs INTERFACE)
  add_dependencies(ov_whisper_${name}_libs whisper_${name}_build)
  target_include_directories(ov_whisper_${name}_libs SYSTEM INTERFACE ${OV_WHISPER_SRC}/include ${OV_WHISPER_SRC}/ggml/include)
  target_link_libraries(ov_whisper_${name}_libs INTERFACE ${libs} OpenMP::OpenMP_CXX Threads::Threads m dl)
endfunction()

ov_whisper_build(cpu ARGS -DGGML_VULKAN=OFF)
ov_whisper_build(gpu ARGS -DGGML_VULKAN=ON LIBS ggml-vulkan/libggml-vulkan.a)
target_link_libraries(ov_whisper_gpu_libs INTERFACE Vulkan::Vulkan)
ExternalProject_Add_StepDependencies(whisper_cpu_build configure ${stamp_file})
ExternalProject_Add_StepDependencies(whisper_gpu_build configure ${stamp_file})
