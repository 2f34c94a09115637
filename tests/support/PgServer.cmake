# The throw-away PostgreSQL server of the tests, as a library the benchmarks link too (it has no
# test framework in it).
if(NOT TARGET velaro_pg_server)
  add_library(velaro_pg_server STATIC ${CMAKE_CURRENT_LIST_DIR}/PgServer.cpp ${CMAKE_CURRENT_LIST_DIR}/PgServer.h)
  target_include_directories(velaro_pg_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(velaro_pg_server PUBLIC Qt6::Core Qt6::Sql)
endif()
