# One helper registers every test program, so that all tests are discovered the same way.
#   drelvan_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <unit|gui|integration>)
find_package(GTest REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Test)
include(GoogleTest)

function(drelvan_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # moc only for test files that declare QObject classes of their own.
  foreach(src IN LISTS T_SOURCES)
    file(STRINGS ${src} qobject REGEX "Q_OBJECT")
    if(qobject)
      set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    DRELVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DRELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Discovery at test time keeps the build independent of the test environment.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Every <Unit>Test.cpp in the calling folder becomes its own test program test_<Unit>,
# labelled by its name: *IntegrationTest.cpp -> integration, *GuiTest.cpp -> gui, else unit.
#   drelvan_add_folder_tests(LIBS <targets...>)
function(drelvan_add_folder_tests)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB test_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  foreach(file IN LISTS test_files)
    get_filename_component(unit ${file} NAME_WE)
    if(unit MATCHES "IntegrationTest$")
      set(label integration)
    elseif(unit MATCHES "GuiTest$")
      set(label gui)
    else()
      set(label unit)
    endif()
    drelvan_add_test(NAME test_${unit} SOURCES ${file} LIBS ${T_LIBS} LABELS ${label})
  endforeach()
endfunction()
