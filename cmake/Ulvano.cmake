# Small helpers shared by every folder's CMakeLists.txt.

# ulvano_add_library(<target> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A static library whose headers are included as "Folder/Sub/Header.h" from src/.
function(ulvano_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# ulvano_add_test(<target> SOURCES <files...> DEPS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable registered with CTest. Label "concurrency" marks the tests that
# the ThreadSanitizer build runs in CI; label "x11" marks tests that need $DISPLAY.
function(ulvano_add_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, so a new layer or subsystem only
# needs its own folder.
function(ulvano_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ulvano_qml_views(<out_var> <names...>)
# Sets <out_var> to Views/<name>.qml for each name, each placed at its QML module's root (beside
# the module's C++ types) under its own file name. Call it from the feature's CMakeLists.txt.
function(ulvano_qml_views out_var)
  set(files)
  foreach(name IN LISTS ARGN)
    set_source_files_properties(Views/${name}.qml PROPERTIES QT_RESOURCE_ALIAS ${name}.qml)
    list(APPEND files Views/${name}.qml)
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# ulvano_add_qml_test(<target> SOURCES <files...> QML_DIR <dir> [DEPS <targets...>] [TIMEOUT <s>]
#                     [SOFTWARE_RUN])
# A Qt Quick Test executable running the tst_*.qml files of QML_DIR, labelled x11; nothing
# without the application. SOURCES hold its main (QUICK_TEST_MAIN_WITH_SETUP with a
# QuickTestMainSetup from tests/Features/Support, importing the static QML plugins it needs);
# screenshots it saves land in <its build directory>/screenshots. SOFTWARE_RUN adds the test
# <target>_software: the same views drawn by the software scene graph (the fallback without
# OpenGL).
function(ulvano_add_qml_test target)
  if(NOT ULVANO_BUILD_APP)
    return()
  endif()
  cmake_parse_arguments(ARG "SOFTWARE_RUN" "QML_DIR;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ulvano_quick_test_support Qt6::QuickTest)
  target_compile_definitions(${target} PRIVATE
    QUICK_TEST_SOURCE_DIR="${ARG_QML_DIR}"
    ULVANO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${target} COMMAND ${target} -input ${ARG_QML_DIR})
  # One Qt Quick Test at a time on the shared X server: a window another test maps under the
  # pointer takes a held mouse button away from the test that pressed it.
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS x11 RESOURCE_LOCK x_pointer)
  if(ARG_SOFTWARE_RUN)
    add_test(NAME ${target}_software COMMAND ${target} -input ${ARG_QML_DIR})
    set_tests_properties(${target}_software PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS x11 RESOURCE_LOCK x_pointer
      ENVIRONMENT QT_QUICK_BACKEND=software)
  endif()
endfunction()

# ulvano_add_qml_software_run(<name> <target> <qml file>)
# The test <name>: one tst_*.qml file of the Qt Quick Test <target> once more, drawn by the
# software scene graph, which runs no shaders and draws no layer effects.
function(ulvano_add_qml_software_run name target file)
  if(NOT ULVANO_BUILD_APP)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${target} -input ${file})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS x11 RESOURCE_LOCK x_pointer
    ENVIRONMENT QT_QUICK_BACKEND=software)
endfunction()
