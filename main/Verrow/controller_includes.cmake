# Fails when a file of FILES includes anything but a header of its own folder (by bare
# name), platform.h or a header of the C++ standard library; writes STAMP otherwise.
cmake_policy(VERSION 3.25)
set(standard
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
  cwctype deque exception execution expected filesystem format forward_list fstream functional
  future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
  locale map memory memory_resource mutex new numbers numeric optional ostream print queue
  random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
  spanstream sstream stack stacktrace stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version)
set(refused "")
foreach(file IN LISTS FILES)
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST standard)
        list(APPEND refused "${file}: <${CMAKE_MATCH_1}>")
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      if(NOT (name STREQUAL "platform.h" OR (NOT name MATCHES "/" AND EXISTS ${folder}/${name})))
        list(APPEND refused "${file}: \"${name}\"")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " shown)
  message(FATAL_ERROR "The controller reaches the system only through platform.h; these includes are not allowed:\n  ${shown}")
endif()
file(TOUCH ${STAMP})
