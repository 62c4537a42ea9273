set terminal svg size 1200,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title '25 rounds; unbuffered cout; median and bootstrap 95 % interval of the pair-by-pair ratios'
set xlabel 'where the block starts within a page, bytes'
set ylabel '× yes hello (bytes per second)'
set xrange [-100:4196]
set xtics 0,512,4096
set yrange [:4.371]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
set arrow from 2240,graph 0 to 2240,graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello' at 2240,graph 0.95 left offset 0.5,0 textcolor rgb '#555555'
plot data index 0 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'AF_UNIX stream socket → read(2) [one CPU], 131070 B', data index 1 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#1f77b4' title 'AF_UNIX stream socket → read(2) [two CPUs], 131070 B', data index 2 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'AF_UNIX stream socket → read(2) [unpinned], 131070 B', data index 3 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#d62728' title 'TCP loopback → read(2) [one CPU], 131070 B', data index 4 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#d62728' title 'TCP loopback → read(2) [two CPUs], 131070 B', data index 5 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#d62728' title 'TCP loopback → read(2) [unpinned], 131070 B'
