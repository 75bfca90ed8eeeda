# The player's CPU and memory while a movie plays, against a bare GTK window with a WebKitGTK view
# of default settings playing the same movie (bench/player/peer.py, nothing of ours in it).
if(VEXA_GUI AND TARGET vexa)
  find_program(VEXA_BENCH_PLAYER_HAXE haxe)
  find_program(VEXA_BENCH_PLAYER_XVFB_RUN xvfb-run)
  find_package(Python3 COMPONENTS Interpreter)
  if(VEXA_BENCH_PLAYER_HAXE AND VEXA_BENCH_PLAYER_XVFB_RUN AND Python3_Interpreter_FOUND)
    set(player_dir ${CMAKE_CURRENT_LIST_DIR}/player)
    set(player_out ${CMAKE_CURRENT_BINARY_DIR}/player)
    add_custom_command(OUTPUT ${player_out}/tone.wav
      COMMAND ${CMAKE_COMMAND} -E make_directory ${player_out}
      COMMAND ${Python3_EXECUTABLE} ${player_dir}/make_tone.py ${player_out}/tone.wav
      DEPENDS ${player_dir}/make_tone.py VERBATIM)
    set(player_movies)
    foreach(name Spin SpinSoundText)
      add_custom_command(OUTPUT ${player_out}/${name}.swf
        COMMAND ${VEXA_BENCH_PLAYER_HAXE} -cp ${player_dir} -cp ${player_out} -main ${name}
                -swf ${player_out}/${name}.swf -swf-version 10 -swf-header 970:607:24:000000
        DEPENDS ${player_dir}/${name}.hx ${player_dir}/Spin.hx ${player_out}/tone.wav
        WORKING_DIRECTORY ${player_out} VERBATIM)
      list(APPEND player_movies ${player_out}/${name}.swf)
    endforeach()
    add_custom_target(vexa_bench_player_movies ALL DEPENDS ${player_movies})
    add_dependencies(vexa_bench_player_movies vexa vexa_movie_host)
    add_test(NAME bench_player
      COMMAND ${VEXA_BENCH_PLAYER_XVFB_RUN} -a -s "-screen 0 1024x768x24 -noreset"
              ${Python3_EXECUTABLE} ${player_dir}/player_bench.py $<TARGET_FILE:vexa>
              ${player_dir}/peer.py ${CMAKE_BINARY_DIR}/movie/ruffle ${player_movies})
    set_tests_properties(bench_player PROPERTIES LABELS "bench" TIMEOUT 1800)
  endif()
endif()
