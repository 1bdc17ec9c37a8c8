# The Windows filter DLLs, tested from the Linux build (QUIB_WINE_TESTS). Included
# by tests/CMakeLists.txt, so that the conformance binary's tests can be
# discovered a second time per preset.
#
# Building the Linux tree also configures and builds the presets of
# QUIB_WINE_PRESETS (win32, cdecl; win32-stdcall; win64), each in its own
# directory build/<preset>. CTest then runs, per preset and under wine:
#   <preset>.Vectors/Conformance.QuibHostBinaryPrintsTheExpectedObjects/*
#       every vector through quib-host.exe, host and default callbacks;
#   <preset>.Threads           several threads in the DLL at once (test_threads.cpp);
#   <preset>.ThreadChurn       thousands of short-lived threads (test_thread_churn.cpp);
#   <preset>.DefaultCallbacks  flag and mode mapping of defaults::open etc. (test_default_io.cpp);
#   <preset>.ExportTable       machine, ordinals, names and imports (objdump -p);
#   <preset>.CApi.ExportTable  quib.dll's: the QUIB_API functions of quib.h;
#   <preset>.Layers            the build's layer targets (tests/check_layers.sh);
#   <preset>.CApi.Dll, <preset>.CApi.Static
#       every vector through the C API from C (test_c_api.c), through quib.dll
#       and linked in, judged by the Linux program of test_windows_c_api.cpp.
# All wine tests carry the label "wine" beside their group. The 32-bit presets
# share one win32 prefix, made by the fixture test wine.setup and removed, with
# every wine process, by wine.cleanup; win64 has its own, wine64.setup and
# wine64.cleanup.

set(QUIB_WINE_PRESETS "win32;win32-stdcall;win64" CACHE STRING
  "The Windows presets that QUIB_WINE_TESTS cross-builds and tests under wine")

set(_quib_hint "install them with scripts/deps.sh, or configure with -DQUIB_WINE_TESTS=OFF")
# What each preset is built and run with: its compiler's triplet, the
# packages that bring it and its wine, and its prefix's architecture.
set(_quib_triplet_win32 i686-w64-mingw32)
set(_quib_packages_win32 "g++-mingw-w64-i686, wine, wine32:i386")
set(_quib_triplet_win64 x86_64-w64-mingw32)
set(_quib_packages_win64 "g++-mingw-w64-x86-64, wine64")
set(_quib_arches "")
foreach(_preset IN LISTS QUIB_WINE_PRESETS)
  if(_preset MATCHES "^win32")
    set(_quib_arch_${_preset} win32)
  elseif(_preset STREQUAL "win64")
    set(_quib_arch_${_preset} win64)
  else()
    message(FATAL_ERROR "QUIB_WINE_PRESETS: unknown preset ${_preset}")
  endif()
  list(APPEND _quib_arches ${_quib_arch_${_preset}})
endforeach()
list(REMOVE_DUPLICATES _quib_arches)

find_program(QUIB_WINESERVER wineserver)
if(NOT QUIB_WINESERVER)
  message(FATAL_ERROR "QUIB_WINE_TESTS: wineserver not found (package wine); ${_quib_hint}")
endif()
foreach(_arch IN LISTS _quib_arches)
  set(_t ${_quib_triplet_${_arch}})
  find_program(QUIB_MINGW_CXX_${_arch} ${_t}-g++-win32)
  find_program(QUIB_MINGW_OBJDUMP_${_arch} ${_t}-objdump)
  if(_arch STREQUAL win64)
    find_program(QUIB_WINE_${_arch} wine64 PATHS /usr/lib/wine)
  else()
    find_program(QUIB_WINE_${_arch} wine)
  endif()
  foreach(_tool QUIB_MINGW_CXX_${_arch} QUIB_MINGW_OBJDUMP_${_arch} QUIB_WINE_${_arch})
    if(NOT ${_tool})
      message(FATAL_ERROR "QUIB_WINE_TESTS: ${_tool} not found (packages "
        "${_quib_packages_${_arch}}); ${_quib_hint}")
    endif()
  endforeach()
endforeach()

include(ExternalProject)

set(_quib_wine_dir ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(_quib_wine_sh ${CMAKE_CURRENT_LIST_DIR}/wine.sh)

# One prefix per architecture: fixture wine (win32) or wine64 (win64).
set(_quib_fixture_win32 wine)
set(_quib_fixture_win64 wine64)
foreach(_arch IN LISTS _quib_arches)
  set(_fixture ${_quib_fixture_${_arch}})
  set(_quib_wine_state_${_arch} ${_quib_wine_dir}/prefix-dir-${_arch})
  add_test(NAME ${_fixture}.setup
    COMMAND sh ${_quib_wine_sh} setup ${_quib_wine_state_${_arch}} ${_arch})
  add_test(NAME ${_fixture}.cleanup COMMAND sh ${_quib_wine_sh} cleanup ${_quib_wine_state_${_arch}})
  set_tests_properties(${_fixture}.setup PROPERTIES FIXTURES_SETUP ${_fixture} LABELS "wine;host")
  set_tests_properties(${_fixture}.cleanup PROPERTIES FIXTURES_CLEANUP ${_fixture}
    LABELS "wine;host")
endforeach()

add_executable(quib_windows_c_api_tests ${CMAKE_CURRENT_LIST_DIR}/test_windows_c_api.cpp)
target_link_libraries(quib_windows_c_api_tests PRIVATE quib_test_support quib GTest::gtest_main
  quib_warnings)

# Files that the threads decode at once: larger vectors of several kinds, and the sample.
set(_quib_thread_files
  ${QUIB_VECTORS_DIR}/rescale-dither-tie-break.quib
  ${QUIB_VECTORS_DIR}/img-dither-fs.quib
  ${QUIB_VECTORS_DIR}/img-a4-2480.quib
  ${QUIB_VECTORS_DIR}/img-bars-interp-odd.quib
  ${CMAKE_SOURCE_DIR}/samples/sample.quib)

foreach(_preset IN LISTS QUIB_WINE_PRESETS)
  set(_arch ${_quib_arch_${_preset}})
  set(_quib_wine_state ${_quib_wine_state_${_arch}})
  set(_dir ${CMAKE_SOURCE_DIR}/build/${_preset})
  set(_bin ${_dir}/bin)
  ExternalProject_Add(quib_${_preset}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${_dir}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} --preset ${_preset}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_dir}
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_bin}/quibflt.dll ${_bin}/quib-host.exe
      ${_bin}/quib_win32_threads.exe ${_bin}/quib_win32_default_io.exe
      ${_bin}/quib_win32_churn.exe ${_bin}/quib.dll ${_bin}/quib_win32_c_api.exe
      ${_bin}/quib_win32_c_api_static.exe)
  # A changed preset or toolchain configures again.
  ExternalProject_Add_StepDependencies(quib_${_preset} configure
    ${CMAKE_SOURCE_DIR}/CMakePresets.json ${CMAKE_SOURCE_DIR}/cmake/mingw-common.cmake
    ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake ${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake)

  set(_props FIXTURES_REQUIRED ${_quib_fixture_${_arch}})

  add_test(NAME ${_preset}.ExportTable COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
    ${QUIB_MINGW_OBJDUMP_${_arch}} ${_arch} ${_bin}/quibflt.dll
    ${_bin}/quib-host.exe ${_bin}/quib_win32_threads.exe ${_bin}/quib_win32_default_io.exe)
  set_tests_properties(${_preset}.ExportTable PROPERTIES LABELS "wine;host")
  add_test(NAME ${_preset}.CApi.ExportTable COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
    ${QUIB_MINGW_OBJDUMP_${_arch}} ${_arch} --c-api ${CMAKE_SOURCE_DIR}/include/quib/quib.h
    ${_bin}/quib.dll ${_bin}/quib_win32_c_api.exe ${_bin}/quib_win32_c_api_static.exe)
  set_tests_properties(${_preset}.CApi.ExportTable PROPERTIES LABELS "wine;api")
  # The Windows build's layer targets against the same table as the Linux build's.
  add_test(NAME ${_preset}.Layers COMMAND bash ${CMAKE_SOURCE_DIR}/tests/check_layers.sh
    ${CMAKE_SOURCE_DIR} --targets ${_dir}/layers/targets.txt)
  set_tests_properties(${_preset}.Layers PROPERTIES LABELS "wine;codec")

  add_test(NAME ${_preset}.Threads COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_threads.exe ${_bin}/quibflt.dll ${_quib_thread_files} --threads 6)
  add_test(NAME ${_preset}.ThreadChurn COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_churn.exe ${_bin}/quibflt.dll ${QUIB_VECTORS_DIR}/height-5-flags.quib)
  add_test(NAME ${_preset}.DefaultCallbacks COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_default_io.exe)
  set_tests_properties(${_preset}.Threads ${_preset}.DefaultCallbacks PROPERTIES ${_props}
    LABELS "wine;host")
  set_tests_properties(${_preset}.ThreadChurn PROPERTIES ${_props} LABELS "wine;robustness")

  foreach(_link Dll Static)
    set(_exe quib_win32_c_api.exe)
    if(_link STREQUAL Static)
      set(_exe quib_win32_c_api_static.exe)
    endif()
    set(_command ${_quib_wine_dir}/c-api-${_preset}-${_link})
    file(GENERATE OUTPUT ${_command}
      CONTENT "#!/bin/sh\nexec sh '${_quib_wine_sh}' run '${_quib_wine_state}' '${_bin}/${_exe}' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_test(NAME ${_preset}.CApi.${_link} COMMAND quib_windows_c_api_tests)
    set_tests_properties(${_preset}.CApi.${_link} PROPERTIES ${_props} LABELS "wine;api"
      ENVIRONMENT QUIB_WINDOWS_C_API_COMMAND=${_command})
  endforeach()

  # The conformance binary's quib-host tests once more, with quib-host.exe.
  set(_host ${_quib_wine_dir}/quib-host-${_preset})
  file(GENERATE OUTPUT ${_host}
    CONTENT "#!/bin/sh\nexec sh '${_quib_wine_sh}' run '${_quib_wine_state}' '${_bin}/quib-host.exe' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  gtest_discover_tests(quib_conformance_tests DISCOVERY_TIMEOUT 60
    TEST_PREFIX ${_preset}.
    TEST_FILTER "Vectors/Conformance.QuibHostBinaryPrintsTheExpectedObjects/*"
    TEST_LIST quib_${_preset}_conformance
    PROPERTIES ENVIRONMENT QUIB_HOST_COMMAND=${_host} ${_props})
  quib_label_discovered(quib_${_preset}_conformance "wine;host")
endforeach()
