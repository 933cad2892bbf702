# Helpers shared by every folder of the build.
set(KA_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)
# The core's own view of the sources: modules/core and nothing else, so a
# core file that includes anything above the core does not build.
set(KA_CORE_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/core_include)

function(ka_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# The include folders and flags of a source of the core: Qt and the core's
# own headers only.
function(ka_core_settings target)
  target_include_directories(${target} PRIVATE ${KA_CORE_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC Qt6::Core)
  ka_warnings(${target})
endfunction()

# ka_library(<target> SOURCES files... [DEPS targets...])
function(ka_library target)
  cmake_parse_arguments(KA "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${KA_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_include_directories(${target} PUBLIC ${KA_SRC_ROOT} ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_definitions(${target} PUBLIC
    KA_API_LINK="${KA_API_LINK}" KA_SITE="${KA_SITE}" KA_CONTACT="${KA_CONTACT}"
    KA_PASSPHRASE="${KA_PASSPHRASE}" KA_TIME_SERVICES="${KA_TIME_SERVICES}")
  target_link_libraries(${target} PUBLIC ${KA_DEPS})
  ka_warnings(${target})
endfunction()

# Lays out plugins/ beside the executable of <target>: links to the installed
# programs and our magick wrapper.
function(ka_plugins target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDEST=$<TARGET_FILE_DIR:${target}>
            -DMAGICK_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/magick
            -P ${PROJECT_SOURCE_DIR}/cmake/plugins.cmake
    VERBATIM)
endfunction()

# ka_test(<name> SOURCES files... LIBS targets... [LABELS labels...])
function(ka_test name)
  cmake_parse_arguments(KA "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${KA_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE ${KA_LIBS} ka_testmain)
  ka_warnings(${name})
  ka_plugins(${name})
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(KA_LABELS)
    list(APPEND props LABELS "${KA_LABELS}")
  endif()
  # Parameterized cases are named by their tests (a name generator), so the
  # ctest name is the gtest name without the printed parameter.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${props} TIMEOUT 300)
endfunction()
