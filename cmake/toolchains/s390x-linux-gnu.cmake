# Big-endian: runs the byte-by-byte paths that no x86-64 or aarch64 run takes.
set(cross_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
