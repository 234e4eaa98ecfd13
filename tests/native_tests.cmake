# Tests that run on the build machine alone, included by CMakeLists.txt here
# for a native build.

# Tests that switch the whole machine's kernel protections (fs.protected_*)
# run alone: beside them, another test's run as nobody could meet a
# protection it does not expect.
set(kernel_protection_tests "*.KernelProtections*")
function(discover_tool_tests target)
  gtest_discover_tests(${target} TEST_FILTER "-${kernel_protection_tests}" PROPERTIES TIMEOUT 300)
  gtest_discover_tests(${target} TEST_FILTER "${kernel_protection_tests}" PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()

# The frame stream alone; faults are injected into a driver run under strace.
add_executable(stream_frame_driver stream_frame_driver.cpp)
raw12to10_warnings(stream_frame_driver)
target_link_libraries(stream_frame_driver PRIVATE frameio)
add_executable(frame_stream_test frame_stream_test.cpp)
raw12to10_warnings(frame_stream_test)
target_link_libraries(frame_stream_test PRIVATE frameio GTest::gtest_main)
target_compile_definitions(frame_stream_test PRIVATE STREAM_FRAME_DRIVER="$<TARGET_FILE:stream_frame_driver>")
add_dependencies(frame_stream_test stream_frame_driver)
gtest_discover_tests(frame_stream_test PROPERTIES TIMEOUT 300)

# Where a name leads, and whose objects on the way are refused.
add_executable(trusted_names_test trusted_names_test.cpp)
raw12to10_warnings(trusted_names_test)
target_link_libraries(trusted_names_test PRIVATE frameio GTest::gtest_main)
gtest_discover_tests(trusted_names_test)

# raw12to10 as a user runs it, a program for each group of its tests.
foreach(group IN ITEMS conversion output_safety)
  set(tool_test raw12to10_${group}_test)
  add_executable(${tool_test} ${tool_test}.cpp)
  raw12to10_warnings(${tool_test})
  target_link_libraries(${tool_test} PRIVATE rawformat GTest::gtest_main)
  target_compile_definitions(${tool_test} PRIVATE RAW12TO10_BUILD_TOOL="$<TARGET_FILE:raw12to10>")
  add_dependencies(${tool_test} raw12to10)
  discover_tool_tests(${tool_test})
endforeach()

# The same conversions through the tools as `cmake --install` lays them out,
# and the library as a project outside this one finds it there.
set(install_prefix ${CMAKE_CURRENT_BINARY_DIR}/installed)
add_test(NAME install_tree
         COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${install_prefix})
set_tests_properties(install_tree PROPERTIES FIXTURES_SETUP installed_tree)
foreach(page IN ITEMS raw12to10 rawframe)
  if(page STREQUAL "rawframe" AND NOT RAW12TO10_RAWFRAME)
    continue()
  endif()
  add_test(NAME installed_man_page_${page}
           COMMAND gzip -dc ${install_prefix}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1.gz)
  set_tests_properties(installed_man_page_${page} PROPERTIES FIXTURES_REQUIRED installed_tree
                       PASS_REGULAR_EXPRESSION "\"${page} ${PROJECT_VERSION}\"")
endforeach()
add_test(NAME installed_tool
         COMMAND raw12to10_conversion_test --gtest_filter=BothGeometries/*:Raw12to10.NoArgument*)
set_tests_properties(installed_tool PROPERTIES FIXTURES_REQUIRED installed_tree
                     ENVIRONMENT RAW12TO10_TOOL=${install_prefix}/${CMAKE_INSTALL_BINDIR}/raw12to10)

# The README's install command configures with the test and benchmark
# libraries out of reach.
add_test(NAME configures_without_test_libraries
         COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${CMAKE_CURRENT_BINARY_DIR}/without-test-libraries
                 -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                 -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# A sanitized static library needs its runtime in whatever links it.
set(consumer_flags)
if(RAW12TO10_SANITIZE)
  set(consumer_flags -DCMAKE_CXX_FLAGS=-fsanitize=${RAW12TO10_SANITIZE})
endif()
foreach(finder IN ITEMS cmake pkg-config)
  add_test(NAME installed_library_${finder}
           COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test ${CMAKE_CURRENT_SOURCE_DIR}/consumer
                   ${CMAKE_CURRENT_BINARY_DIR}/consumer-${finder}
                   --build-generator ${CMAKE_GENERATOR} --build-noclean
                   --build-options -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCONSUMER_FINDER=${finder}
                                   -DCMAKE_PREFIX_PATH=${install_prefix} ${consumer_flags}
                   --test-command consumer)
  set_tests_properties(installed_library_${finder} PROPERTIES FIXTURES_REQUIRED installed_tree
                       PASS_REGULAR_EXPRESSION "converted a row through rawformat")
endforeach()

if(RAW12TO10_RAWFRAME)
  find_package(PNG REQUIRED)
  # rawframe as a user runs it, a program for each command or group of
  # commands, each run again, whole, against the installed tools.
  foreach(group IN ITEMS info_verify preview histogram batch dng_command)
    set(tool_test rawframe_${group}_test)
    add_executable(${tool_test} ${tool_test}.cpp)
    raw12to10_warnings(${tool_test})
    target_link_libraries(${tool_test} PRIVATE rawformat GTest::gtest_main)
    target_compile_definitions(${tool_test} PRIVATE RAWFRAME_BUILD_TOOL="$<TARGET_FILE:rawframe>"
                               RAW12TO10_BUILD_TOOL="$<TARGET_FILE:raw12to10>")
    add_dependencies(${tool_test} rawframe raw12to10)
    # GCC 12 warns falsely about overlapping copies in chains of string
    # additions (GCC bug 105329).
    target_compile_options(${tool_test} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
    discover_tool_tests(${tool_test})
    add_test(NAME installed_rawframe_${group} COMMAND ${tool_test} --gtest_filter=-${kernel_protection_tests})
    set_tests_properties(installed_rawframe_${group} PROPERTIES FIXTURES_REQUIRED installed_tree
                         ENVIRONMENT "RAWFRAME_TOOL=${install_prefix}/${CMAKE_INSTALL_BINDIR}/rawframe;RAW12TO10_TOOL=${install_prefix}/${CMAKE_INSTALL_BINDIR}/raw12to10")
  endforeach()
  target_compile_definitions(rawframe_info_verify_test PRIVATE RAWFRAME_VERSION="${PROJECT_VERSION}")
  # Previews of the sample frame, made by the build tree's program, whose
  # scene and camera the tests know.
  target_link_libraries(rawframe_preview_test PRIVATE sample_scene PNG::PNG)
  target_compile_definitions(rawframe_preview_test PRIVATE MAKE_SAMPLE_FRAME="$<TARGET_FILE:make_sample_frame>"
                             SAMPLE_CAMERA_PROFILE="${PROJECT_SOURCE_DIR}/docs/sample-camera.profile")
  add_dependencies(rawframe_preview_test make_sample_frame)

  find_package(CLI11 REQUIRED)
  find_package(TIFF REQUIRED)
  # With the commands' binding of the camera options, to parse them as the commands do.
  add_executable(camera_options_test camera_options_test.cpp ${PROJECT_SOURCE_DIR}/tools/rawframe/commands/command_options.cpp)
  raw12to10_warnings(camera_options_test)
  target_include_directories(camera_options_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/rawframe)
  target_link_libraries(camera_options_test PRIVATE rawframe_frames CLI11::CLI11 GTest::gtest_main)
  gtest_discover_tests(camera_options_test)

  # The profile and sidecar reader's fuzz target, its seeds replayed under
  # CTest with any compiler; with clang, RAW12TO10_FUZZER=ON also builds it
  # as a libFuzzer program.
  add_executable(camera_profile_fuzz_replay fuzz/camera_profile_fuzz.cpp fuzz/replay_main.cpp)
  raw12to10_warnings(camera_profile_fuzz_replay)
  target_link_libraries(camera_profile_fuzz_replay PRIVATE rawframe_camera)
  add_test(NAME camera_profile_fuzz_seeds
           COMMAND camera_profile_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/profile_seeds)
  if(RAW12TO10_FUZZER)
    add_executable(camera_profile_fuzzer fuzz/camera_profile_fuzz.cpp)
    raw12to10_warnings(camera_profile_fuzzer)
    target_link_libraries(camera_profile_fuzzer PRIVATE rawframe_camera)
    target_link_options(camera_profile_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()

  add_executable(lossless_jpeg_test lossless_jpeg_test.cpp)
  raw12to10_warnings(lossless_jpeg_test)
  target_link_libraries(lossless_jpeg_test PRIVATE rawframe_dng GTest::gtest_main)
  gtest_discover_tests(lossless_jpeg_test)

  # DNG files read by independent decoders, each case a test of its own so
  # that they run in parallel.
  add_executable(dng_test dng_test.cpp)
  raw12to10_warnings(dng_test)
  target_link_libraries(dng_test PRIVATE rawframe_camera sample_scene TIFF::TIFF GTest::gtest_main)
  target_compile_definitions(dng_test PRIVATE RAWFRAME_BUILD_TOOL="$<TARGET_FILE:rawframe>"
                             MAKE_SAMPLE_FRAME="$<TARGET_FILE:make_sample_frame>"
                             SAMPLE_CAMERA_PROFILE="${PROJECT_SOURCE_DIR}/docs/sample-camera.profile")
  add_dependencies(dng_test rawframe make_sample_frame)
  gtest_discover_tests(dng_test PROPERTIES TIMEOUT 300)
  add_test(NAME installed_dng COMMAND dng_test --gtest_filter=*3720x12bit:*GBRG)
  set_tests_properties(installed_dng PROPERTIES FIXTURES_REQUIRED installed_tree
                       ENVIRONMENT RAWFRAME_TOOL=${install_prefix}/${CMAKE_INSTALL_BINDIR}/rawframe)

  if(RAW12TO10_PYTHON)
    # The package's tests again, of the installed package as Debian's python3
    # finds it under the prefix, with nothing of the build's environment; the
    # DNGs are compared with the installed rawframe's; in a sanitizer build,
    # with the runtimes the module needs preloaded.
    add_test(NAME installed_python
             COMMAND env -i ${python_sanitizer_environment} PYTHONPATH=${install_prefix}/${RAW12TO10_PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1
                     RAW12TO10_INSTALLED_PYTHON=${install_prefix}/${RAW12TO10_PYTHON_DIR}
                     RAWFRAME_TOOL=${install_prefix}/${CMAKE_INSTALL_BINDIR}/rawframe
                     ${Python3_EXECUTABLE} -m pytest -p no:cacheprovider -q -m "not alone"
                     ${PROJECT_SOURCE_DIR}/python/tests)
    set_tests_properties(installed_python PROPERTIES FIXTURES_REQUIRED installed_tree)
  endif()

  # Packages are made from a static build, the default, never a sanitized
  # one: a shared library would need a runtime package of its own, and a
  # sanitized module loads in no python3 as its users run it.
  if(NOT BUILD_SHARED_LIBS AND NOT RAW12TO10_SANITIZE)
    add_test(NAME debian_package
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}
                     $<TARGET_FILE:make_sample_frame> ${CMAKE_CTEST_COMMAND} ${CMAKE_CURRENT_SOURCE_DIR}/consumer
                     -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${consumer_flags})
  endif()

  # The dates and exposure, from camera settings filled in directly.
  add_executable(dng_metadata_test dng_metadata_test.cpp)
  raw12to10_warnings(dng_metadata_test)
  target_link_libraries(dng_metadata_test PRIVATE rawframe_dng GTest::gtest_main)
  gtest_discover_tests(dng_metadata_test PROPERTIES TIMEOUT 300)

  add_executable(colour_rendering_test colour_rendering_test.cpp)
  raw12to10_warnings(colour_rendering_test)
  target_link_libraries(colour_rendering_test PRIVATE rawframe_render GTest::gtest_main)
  gtest_discover_tests(colour_rendering_test)
endif()
