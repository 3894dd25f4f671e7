# Build helpers shared by every part of the tree.

# One library per top-level part, from every source below its folder (or
# below the sub-folders named in FOLDERS) but those named in EXCLUDE (files
# or whole sub-folders, relative to the folder: program entry points, parts
# built as libraries of their own). Parts are linked whole so that
# file-scope registrations survive.
function(zelko_part_library name dir)
  cmake_parse_arguments(P "" "" "FOLDERS;DEPS;EXCLUDE" ${ARGN})
  set(roots ${dir})
  if(P_FOLDERS)
    list(TRANSFORM P_FOLDERS PREPEND ${dir}/ OUTPUT_VARIABLE roots)
  endif()
  set(sources)
  foreach(root IN LISTS roots)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS P_EXCLUDE)
    set(kept)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${dir}/${excluded}/" below)
      if(NOT source STREQUAL "${dir}/${excluded}" AND NOT below EQUAL 0)
        list(APPEND kept ${source})
      endif()
    endforeach()
    set(sources ${kept})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    # Process parts end up inside a shared object (the process image), which
    # binds its own symbols inside itself (-Bsymbolic): no call of a part can
    # be interposed, so the compiler may inline and bind them directly.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    target_link_libraries(${name} PUBLIC ${P_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
endfunction()

# Links a part library whole, so nothing registered at file scope is dropped.
function(zelko_link_whole target visibility lib)
  get_target_property(kind ${lib} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} ${visibility} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  else()
    # Only archives can drop objects; shared and interface libraries link as they are.
    target_link_libraries(${target} ${visibility} ${lib})
  endif()
endfunction()

# A storage process image: a shared object with a main, loaded by rtpSpawn.
# It carries its own C++ runtime, bound inside itself, so that its allocation
# functions serve it alone; the platform comes from the one shared copy.
function(zelko_process_image target)
  cmake_parse_arguments(IMG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${IMG_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".vxe")
  if(IMG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${IMG_OUTPUT_NAME})
  endif()
  set(exports ${CMAKE_SOURCE_DIR}/cmake/processImage.map)
  target_link_options(${target} PRIVATE -static-libstdc++ -Wl,-Bsymbolic -Wl,--no-undefined
                      -Wl,--version-script=${exports})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports})
  zelko_link_whole(${target} PRIVATE zelko_rtp_crt)
  target_link_libraries(${target} PRIVATE zelko_platform)
  foreach(lib IN LISTS IMG_LIBS)
    zelko_link_whole(${target} PRIVATE ${lib})
  endforeach()
endfunction()

# A GoogleTest program from every test source of one folder.
function(zelko_test name dir)
  cmake_parse_arguments(T "" "COST" "LIBS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  if(ZELKO_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/LeakCheckSuppressions.cpp)
  endif()
  foreach(lib IN LISTS T_LIBS)
    zelko_link_whole(${name} PRIVATE ${lib})
  endforeach()
  include(GoogleTest)
  # Suites named ...Alone measure the host's processor time and run with no
  # other test beside them: they go first, before the others fill the
  # processors, so that no running test has to finish for them. COST starts
  # a program's long tests early on a first run, which has no timings yet.
  # Each test is labelled with its program, so that a run can leave one out
  # (ctest -LE '^system_tests$').
  gtest_discover_tests(${name} TEST_FILTER "-*Alone.*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 COST ${T_COST} LABELS ${name})
  gtest_discover_tests(${name} TEST_FILTER "*Alone.*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE COST 100000 LABELS ${name})
endfunction()

# One test program per sub-folder of `dir` (tests/ixo/foundation ->
# ixo_foundation_tests) but those named in EXCLUDE, each linking `LIBS`
# whole. The programs of the folders named in SLOW (power cuts, whole-path
# soaks) start before the others.
function(zelko_test_tree dir prefix)
  cmake_parse_arguments(T "" "" "LIBS;EXCLUDE;SLOW" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST T_EXCLUDE)
      set(cost 0)
      if(name IN_LIST T_SLOW)
        set(cost 500)
      endif()
      zelko_test(${prefix}_${name}_tests ${entry} LIBS ${T_LIBS} COST ${cost})
    endif()
  endforeach()
endfunction()
