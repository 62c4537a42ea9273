set terminal svg size 1100,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title '9 rounds; median and bootstrap 95 % interval of the pair-by-pair ratios'
set logscale x 2
set xlabel 'block size, KiB (whole words)'
set ylabel '× yes hello (bytes per second)'
set xtics ('4' 4095, '8' 8190, '12' 12285, '16' 16385, '64' 65535, '128' 131070, '1024' 1048575)
set yrange [:310.6]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
set arrow from 8190,graph 0 to 8190,graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello into a pipe' at 8190,graph 0.95 left offset 0.5,0 textcolor rgb '#555555'
plot data index 0 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'pipe → read(2), 1 MiB asked [one CPU], write(2)', data index 1 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#1f77b4' title 'pipe → read(2), 1 MiB asked [one CPU], cout, none', data index 2 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#d62728' title 'pipe → read(2), 1 MiB asked [two CPUs], write(2)', data index 3 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#d62728' title 'pipe → read(2), 1 MiB asked [two CPUs], cout, none', data index 4 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#2ca02c' title 'pipe → read(2), 1 MiB asked [unpinned], write(2)', data index 5 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#2ca02c' title 'pipe → read(2), 1 MiB asked [unpinned], cout, none', data index 6 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#9467bd' title 'pipe → pv -q (splice) [one CPU], write(2)', data index 7 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#9467bd' title 'pipe → pv -q (splice) [one CPU], cout, none', data index 8 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#ff7f0e' title 'pipe → pv -q (splice) [two CPUs], write(2)', data index 9 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#ff7f0e' title 'pipe → pv -q (splice) [two CPUs], cout, none', data index 10 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#8c564b' title 'pipe → pv -q (splice) [unpinned], write(2)', data index 11 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#8c564b' title 'pipe → pv -q (splice) [unpinned], cout, none', data index 12 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#17becf' title '1 MiB pipe → pv -q [one CPU], write(2)', data index 13 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#17becf' title '1 MiB pipe → pv -q [one CPU], cout, none', data index 14 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#1f77b4' title '1 MiB pipe → pv -q [two CPUs], write(2)', data index 15 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#1f77b4' title '1 MiB pipe → pv -q [two CPUs], cout, none', data index 16 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#d62728' title '1 MiB pipe → pv -q [unpinned], write(2)', data index 17 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#d62728' title '1 MiB pipe → pv -q [unpinned], cout, none', data index 18 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#2ca02c' title '/dev/null, write(2)', data index 19 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#2ca02c' title '/dev/null, cout, none'
