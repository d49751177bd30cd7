# One static library per module: every .cpp in the module's folder (not its
# sub-folders, which are modules of their own).
function(cvx_module name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  # The program's main.cpp sits beside the kernel but belongs to the executable.
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src)
    # A module of headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
    return()
  endif()
  # Headers are listed too, so the meta-object compiler always sees the
  # headers of Qt classes, also ones added after the build folder was made.
  file(GLOB _hdr CONFIGURE_DEPENDS ${dir}/*.h)
  add_library(${name} STATIC ${_src} ${_hdr})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# One test program per test folder; each GoogleTest case is its own CTest test.
function(cvx_tests name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE cvx_test_support GTest::gmock GTest::gtest_main ${ARGN})
  # A test stuck on a box nobody answers fails after five minutes instead of
  # holding the whole run. Listing a program's cases takes several seconds on
  # a busy machine, more than the five the listing is given by default.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 300)
endfunction()

# Properties for the cases of test program ${target} whose names match
# ${regex}, set once ctest has listed them (the cases are found when the
# tests run, so set_tests_properties cannot name them at configure time).
# Several calls for one target each keep a file of their own (named by the
# regex), so a later call never overwrites an earlier one's properties.
function(cvx_test_properties target regex)
  string(MD5 _key "${regex}")
  string(SUBSTRING "${_key}" 0 12 _key)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties_${_key}.cmake)
  file(WRITE ${_file}
    "foreach(_t IN LISTS ${target}_TESTS)\n"
    "  if(_t MATCHES [==[${regex}]==])\n"
    "    set_tests_properties(\"\${_t}\" PROPERTIES ${ARGN})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# One benchmark program per file in bench/.
function(cvx_bench file)
  get_filename_component(_n ${file} NAME_WE)
  add_executable(bench_${_n} ${file})
  target_link_libraries(bench_${_n} PRIVATE benchmark::benchmark_main ${ARGN})
endfunction()
