# The 32-bit Windows filter, tested from the Linux build (QUIB_WINE_TESTS, on
# in the release preset). Included by tests/CMakeLists.txt, so that the
# conformance binary's tests can be discovered a second time per preset.
#
# Building the Linux tree also configures and builds the presets win32 (cdecl)
# and win32-stdcall, in their own directories build/win32 and
# build/win32-stdcall. CTest then runs, per preset and under wine:
#   <preset>.Vectors/Conformance.QuibHostBinaryPrintsTheExpectedObjects/*
#       every vector through quib-host.exe, host and default callbacks;
#   <preset>.Threads           several threads in the DLL at once (test_threads.cpp);
#   <preset>.ThreadChurn       thousands of short-lived threads (test_thread_churn.cpp);
#   <preset>.DefaultCallbacks  flag and mode mapping of defaults::open etc. (test_default_io.cpp);
#   <preset>.ExportTable       ordinals, names and imports (objdump -p).
# All wine tests carry the label "wine" beside their group and share one wine prefix, made by the
# fixture test wine.setup and removed, with every wine process, by wine.cleanup.

set(_quib_hint "install them with scripts/deps.sh, or configure with -DQUIB_WINE_TESTS=OFF")
find_program(QUIB_MINGW_CXX i686-w64-mingw32-g++-win32)
find_program(QUIB_MINGW_OBJDUMP i686-w64-mingw32-objdump)
find_program(QUIB_WINE wine)
find_program(QUIB_WINESERVER wineserver)
foreach(_tool QUIB_MINGW_CXX QUIB_MINGW_OBJDUMP QUIB_WINE QUIB_WINESERVER)
  if(NOT ${_tool})
    message(FATAL_ERROR "QUIB_WINE_TESTS: ${_tool} not found (packages g++-mingw-w64-i686, "
      "wine, wine32:i386); ${_quib_hint}")
  endif()
endforeach()

include(ExternalProject)

set(_quib_wine_dir ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(_quib_wine_state ${_quib_wine_dir}/prefix-dir)
set(_quib_wine_sh ${CMAKE_CURRENT_LIST_DIR}/wine.sh)

add_test(NAME wine.setup COMMAND sh ${_quib_wine_sh} setup ${_quib_wine_state})
add_test(NAME wine.cleanup COMMAND sh ${_quib_wine_sh} cleanup ${_quib_wine_state})
set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine LABELS "wine;host")
set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine LABELS "wine;host")

# Files that the threads decode at once: larger vectors of several kinds, and the sample.
set(_quib_thread_files
  ${QUIB_VECTORS_DIR}/rescale-dither-tie-break.quib
  ${QUIB_VECTORS_DIR}/img-dither-fs.quib
  ${QUIB_VECTORS_DIR}/img-a4-2480.quib
  ${QUIB_VECTORS_DIR}/img-bars-interp-odd.quib
  ${CMAKE_SOURCE_DIR}/samples/sample.quib)

foreach(_preset win32 win32-stdcall)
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
      ${_bin}/quib_win32_churn.exe)
  # A changed preset or toolchain configures again.
  ExternalProject_Add_StepDependencies(quib_${_preset} configure
    ${CMAKE_SOURCE_DIR}/CMakePresets.json ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake)

  set(_props FIXTURES_REQUIRED wine)

  add_test(NAME ${_preset}.ExportTable COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
    ${QUIB_MINGW_OBJDUMP} ${_bin}/quibflt.dll
    ${_bin}/quib-host.exe ${_bin}/quib_win32_threads.exe ${_bin}/quib_win32_default_io.exe)
  set_tests_properties(${_preset}.ExportTable PROPERTIES LABELS "wine;host")

  add_test(NAME ${_preset}.Threads COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_threads.exe ${_bin}/quibflt.dll ${_quib_thread_files} --threads 6)
  add_test(NAME ${_preset}.ThreadChurn COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_churn.exe ${_bin}/quibflt.dll ${QUIB_VECTORS_DIR}/height-5-flags.quib)
  add_test(NAME ${_preset}.DefaultCallbacks COMMAND sh ${_quib_wine_sh} run ${_quib_wine_state}
    ${_bin}/quib_win32_default_io.exe)
  set_tests_properties(${_preset}.Threads ${_preset}.DefaultCallbacks PROPERTIES ${_props}
    LABELS "wine;host")
  set_tests_properties(${_preset}.ThreadChurn PROPERTIES ${_props} LABELS "wine;robustness")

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
