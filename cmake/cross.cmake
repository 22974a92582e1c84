# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Cross builds with Debian's cross toolchains, which live side by side (unlike
# gcc-multilib, which conflicts with every one of them). CROSS_TRIPLE names
# one: i686-linux-gnu, aarch64-linux-gnu, arm-linux-gnueabihf,
# riscv64-linux-gnu. What is built runs on x86 as it is (i686) or under
# qemu-user with the toolchain's own libc.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLE)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR}-static -L /usr/${CROSS_TRIPLE})
else()
    # A kernel that runs no 32-bit x86 program (scripts/i386-here) lists the
    # tests under qemu-i386 at build time, with this machine's libc6-i386:
    # with the cross toolchain's libc (-L) it hangs in pthread_create.
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/i386-here
                    RESULT_VARIABLE i386_here OUTPUT_QUIET ERROR_QUIET)
    if(NOT i386_here EQUAL 0)
        set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
    endif()
endif()
