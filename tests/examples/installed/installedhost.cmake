# Installs the build into WORK_DIR/prefix and builds the small host (examples/smallhost) against it,
# once through find_package(lumivex) and once through pkg-config alone, then runs both on the
# bundled page. Every header the install holds must find what it includes there.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(page ${SOURCE_DIR}/examples/pages/nettle-compatibility.png)
set(expected "2550 x 3300, gray, 300 x 300 dpi, mean darkness ")
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed headers, all in one unit.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/lumivex ${prefix}/include/lumivex/*.h)
list(LENGTH headers count)
if(count LESS 50)
  message(FATAL_ERROR "only ${count} headers installed")
endif()
set(pkgconfig_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
run(${pkgconfig_env} pkg-config --cflags lumivex)
string(STRIP "${OUT}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
set(unit "")
foreach(header IN LISTS headers)
  string(APPEND unit "#include \"${header}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/allheaders.cpp "${unit}")
run(${CXX} -std=c++20 -fsyntax-only ${cflags} ${WORK_DIR}/allheaders.cpp)

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/smallhost -B ${WORK_DIR}/cmake-host -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
run(${WORK_DIR}/cmake-host/lumivex-smallhost ${page})
string(FIND "${OUT}" "${expected}" found)
if(NOT found EQUAL 0)
  message(FATAL_ERROR "the CMake-built host printed: ${OUT}")
endif()
set(cmake_out "${OUT}")

# Through pkg-config.
run(${pkgconfig_env} pkg-config --libs lumivex)
string(STRIP "${OUT}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")
run(${pkgconfig_env} pkg-config --variable=moduledir lumivex)
string(STRIP "${OUT}" moduledir)
set(definition "-DLUMIVEX_MODULE_DIR=\"${moduledir}\"")
run(${CXX} -std=c++20 -O1 ${cflags} ${definition} ${SOURCE_DIR}/examples/smallhost/main.cpp
    -o ${WORK_DIR}/pkgconfig-host ${libs} -Wl,-rpath,${moduledir})
run(${WORK_DIR}/pkgconfig-host ${page})
if(NOT OUT STREQUAL cmake_out)
  message(FATAL_ERROR "the pkg-config host printed: ${OUT}, the CMake one ${cmake_out}")
endif()
message(STATUS "${OUT}")
