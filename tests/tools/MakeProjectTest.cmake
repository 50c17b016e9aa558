# makeproject names every file it cannot import with the reason and then writes nothing; a set of
# files it can import becomes a project. Run with -DTOOL, -DDEMO_DIR and -DWORK_DIR.
# condition: the words of an if() condition in one string.
function(expect condition message)
  separate_arguments(words UNIX_COMMAND "${condition}")
  if(NOT (${words}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

function(run_tool)
  execute_process(COMMAND ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(f Demo.GTL Demo.GKO Demo.DRL)
  file(COPY_FILE ${DEMO_DIR}/${f} ${WORK_DIR}/${f})
endforeach()
# Names that give no layer, and a drill file that is not Excellon text.
foreach(f Board.GM2 Board.GD1 Board.GG1)
  file(WRITE ${WORK_DIR}/${f} "G04 a drawing layer*\nM02*\n")
endforeach()
# A few bytes of Gerber that span 120 inches: refused for the memory it would take.
file(WRITE ${WORK_DIR}/Huge.GTO "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX1200000Y1200000D03*\nM02*\n")
string(ASCII 127 69 76 70 2 1 1 200 201 202 203 3 4 5 6 7 8 250 251 252 253 254 255 word)
file(WRITE ${WORK_DIR}/Binary.DRL "${word}${word}${word}${word}")

run_tool(--help)
expect("rc EQUAL 0" "--help ended with ${rc}")
string(FIND "${out}" "Usage: makeproject" at)
expect("at GREATER -1" "--help printed no usage: ${out}")

run_tool(skipped.PNJ Demo.GTL Demo.GKO Demo.DRL Board.GM2 Board.GD1 Board.GG1 Binary.DRL Huge.GTO)
expect("NOT rc EQUAL 0" "files that cannot be imported ended with 0: ${err}")
foreach(f Board.GM2 Board.GD1 Board.GG1 Binary.DRL Huge.GTO)
  string(REGEX MATCH "skipped ${f}: [^\n]+" line "${err}")
  expect("line" "${f} is not named with a reason: ${err}")
endforeach()
string(REGEX MATCH "skipped Huge.GTO: [^\n]*needs [0-9]+ MB, more than the memory budget" line "${err}")
expect("line" "the refusal of Huge.GTO does not give the size: ${err}")
foreach(f Demo.GTL Demo.GKO Demo.DRL)
  string(FIND "${err}" "skipped ${f}" at)
  expect("at EQUAL -1" "${f} was reported as skipped: ${err}")
endforeach()
expect("NOT EXISTS ${WORK_DIR}/skipped.PNJ" "a project was written although files were skipped")

run_tool(board.PNJ Demo.GTL Demo.GKO Demo.DRL)
expect("rc EQUAL 0" "importable files ended with ${rc}: ${err}")
expect("EXISTS ${WORK_DIR}/board.PNJ" "no project written")
string(FIND "${out}" "makeproject: Demo.DRL: read as millimetres, decimal points (units stated in the file)" at)
expect("at GREATER -1" "the drill file's format is not named: ${out}")

# An empty layer as KiCad writes one (a bottom without silk screen): named and left out, and the
# rest of the board is written.
file(WRITE ${WORK_DIR}/Demo-B_Silkscreen.gbr
     "%TF.FileFunction,Legend,Bot*%\n%FSLAX46Y46*%\n%MOMM*%\n%LPD*%\nG01*\nG04 APERTURE LIST*\nG04 APERTURE END LIST*\nM02*\n")
run_tool(empty.PNJ Demo.GTL Demo.GKO Demo.DRL Demo-B_Silkscreen.gbr)
expect("rc EQUAL 0" "a board with an empty layer ended with ${rc}: ${err}")
expect("EXISTS ${WORK_DIR}/empty.PNJ" "no project written for a board with an empty layer")
string(REGEX MATCH "Demo-B_Silkscreen.gbr: the layer is empty[^\n]*left out" line "${err}")
expect("line" "the empty layer is not named: ${err}")
string(REGEX MATCH "with 3 layers" line "${out}")
expect("line" "the other layers are not all in the project: ${out}")

# A placement list that states no units is read in the units asked for, and says so, whether or
# not a row of it was warned.
file(WRITE ${WORK_DIR}/parts.csv "Designator,Mid X,Mid Y,Layer,Rotation\nR1,10,20,T,90\n")
file(WRITE ${WORK_DIR}/warned.csv "Designator,Mid X,Mid Y,Layer,Rotation\nR1,10,20,T,90\nR2,10,20,T\n")
foreach(list parts.csv warned.csv)
  run_tool(${list}.PNJ Demo.GTL Demo.GKO Demo.DRL ${list})
  expect("rc EQUAL 0" "a board with ${list} ended with ${rc}: ${err}")
  string(REGEX MATCH "${list}:[^\n]*\n?The list states no units: its lengths were read in mm" line "${err}")
  expect("line" "the units notice of ${list} is not printed: ${err}")
endforeach()

# A drill file whose body switches its units: the console's line names the units its first holes
# were read in and the switch, with the switch in the notes.
file(WRITE ${WORK_DIR}/Switch.DRL
     "M48\nINCH,TZ\n;FILE_FORMAT=2:4\nT1C0.02\n%\nT1\nX10000Y10000\nMETRIC\nX6.35Y25.4\nM30\n")
run_tool(switch.PNJ Demo.GTL Demo.GKO Switch.DRL)
expect("rc EQUAL 0" "a drill file that switches its units ended with ${rc}: ${err}")
string(FIND "${err}" "makeproject: Switch.DRL: read as inch, 2.4 digits, leading zeros omitted, switched to millimetres (3.3 digits) at line 8 (" at)
expect("at GREATER -1" "the switch of units is not in the drill file's headline: ${err}")
string(FIND "${err}" "METRIC switches to millimetres" at)
expect("at GREATER -1" "the unit line in the body is not named: ${err}")

# A list whose length columns give different units is read in each column's own, and says so.
file(WRITE ${WORK_DIR}/mixed.csv "Designator,Mid X(mm),Mid Y(mil),Layer,Rotation\nR1,10,200,T,90\n")
run_tool(mixed.PNJ Demo.GTL Demo.GKO Demo.DRL mixed.csv)
expect("rc EQUAL 0" "a board with mixed.csv ended with ${rc}: ${err}")
string(FIND "${err}" "mixed.csv:\nline 1: the Mid X(mm) column's name gives mm and the Mid Y(mil) column's name gives mil: each column is read in the units it gives" at)
expect("at GREATER -1" "the units of mixed.csv's columns are not named: ${err}")
