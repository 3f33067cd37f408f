# One warnings list and one way to add a test, applied per target.

set(KV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::vector initializer lists as maybe-uninitialized at -O2 (false positives).
  list(APPEND KV_WARNINGS -Wno-maybe-uninitialized)
endif()

# Debian's hardening: fortified libc calls where the build optimises, a strong stack protector,
# format checks, and the GOT read-only and bound at start-up (relro, bindnow). The sanitizer
# build has its own checks and does not optimise.
set(KV_HARDENING_COMPILE -fstack-protector-strong -Wformat -Werror=format-security
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
set(KV_HARDENING_LINK LINKER:-z,relro LINKER:-z,now)

function(kv_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${KV_WARNINGS})
  if(NOT KV_SANITIZE)
    target_compile_options(${target} PRIVATE ${KV_HARDENING_COMPILE})
    target_link_options(${target} PRIVATE ${KV_HARDENING_LINK})
  endif()
  if(KV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# kv_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
function(kv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  include(GoogleTest)
  set(props ENVIRONMENT "KV_APP_DIR=${KV_APP_DIR}" ENVIRONMENT_MODIFICATION "KV_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
