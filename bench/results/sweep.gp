set terminal svg size 1000,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'sweep.svg'
data = 'sweep.dat'
set title '7 rounds; median of the pair-by-pair ratios'
set logscale x 2
set xlabel 'block size, KiB (whole words)'
set ylabel '× yes hello (bytes per second)'
set xtics ('4' 4095, '8' 8190, '16' 16385, '32' 32765, '64' 65535, '128' 131070, '256' 262140, '512' 524285, '1024' 1048575)
set yrange [:411.9]
set key outside right top Left reverse
set arrow from graph 0,first 1 to graph 1,first 1 nohead dt 2 lc rgb '#888888'
set arrow from 8190,graph 0 to 8190,graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello: pipe' at 8190,219.7 left offset 0.5,0 textcolor rgb '#555555'
set arrow from 131070,graph 0 to 131070,graph 1 nohead dt 3 lc rgb '#888888'
set label 'hello: not a pipe' at 131070,219.7 left offset 0.5,0 textcolor rgb '#555555'
plot data index 0 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#1f77b4' title 'pipe → 1 MiB reads, write(2)', data index 1 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#1f77b4' title 'pipe → 1 MiB reads, cout, none', data index 2 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#d62728' title '/dev/null, write(2)', data index 3 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#d62728' title '/dev/null, cout, none', data index 4 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#2ca02c' title 'disk file, write(2)', data index 5 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#2ca02c' title 'disk file, cout, none', data index 6 using 1:2 with linespoints lw 2 pt 7 dt 1 lc rgb '#9467bd' title 'tmpfs file, write(2)', data index 7 using 1:2 with linespoints lw 2 pt 6 dt 2 lc rgb '#9467bd' title 'tmpfs file, cout, none'
