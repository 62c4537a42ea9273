set terminal svg size 1100,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title '11 rounds; median and bootstrap 95 % interval of the pair-by-pair ratios'
set logscale x 2
set xlabel 'block size, KiB (whole words)'
set ylabel '× yes hello (bytes per second)'
set xtics ('8' 8190, '128' 131070)
set yrange [:5.405]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
set arrow from 8190,graph 0 to 8190,graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello into a pipe' at 8190,graph 0.95 left offset 0.5,0 textcolor rgb '#555555'
plot data index 0 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'disk file, to fsync, write(2)', data index 1 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#1f77b4' title 'disk file, to fsync, cout, none', data index 2 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#d62728' title 'tmpfs file, to fsync, write(2)', data index 3 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#d62728' title 'tmpfs file, to fsync, cout, none', data index 4 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#2ca02c' title 'AF_UNIX stream socket → read(2), write(2)', data index 5 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#2ca02c' title 'AF_UNIX stream socket → read(2), cout, none', data index 6 using 1:2:3:4 with yerrorlines lw 2 pt 7 dt 1 lc rgb '#9467bd' title 'TCP loopback → read(2), write(2)', data index 7 using 1:2:3:4 with yerrorlines lw 2 pt 6 dt 2 lc rgb '#9467bd' title 'TCP loopback → read(2), cout, none'
