set terminal svg size 1470,560 dynamic font 'sans,14' background '#ffffff'
set termoption noenhanced
set encoding utf8
set border 3
set tics nomirror
set grid ytics mytics lc rgb '#dddddd'
set logscale y
set output 'comparison.svg'
data = 'comparison.dat'
set title '11 rounds; median and bootstrap 95 % interval of the pair-by-pair ratios'
set ylabel '× yes hello (bytes per second)'
set xrange [-0.5:8.5]
set xtics ("pipe →\nread(2),\n1 MiB asked" 0, "pipe →\ndd bs=1M" 1, "pipe →\npv -q (splice)" 2, "AF_UNIX stream socket →\nread(2)" 3, "AF_UNIX datagram socket →\nread(2)" 4, "TCP loopback →\nread(2)" 5, "/dev/null" 6, "disk file,\nto fsync" 7, "tmpfs file,\nto fsync" 8) scale 0 font ',11'
set bmargin 5
set key outside right top Left reverse
set arrow from -0.5,1 to 8.5,1 nohead dt 2 lc rgb '#888888'
set arrow from 0.5,graph 0 to 0.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 1.5,graph 0 to 1.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 2.5,graph 0 to 2.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 3.5,graph 0 to 3.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 4.5,graph 0 to 4.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 5.5,graph 0 to 5.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 6.5,graph 0 to 6.5,graph 1 nohead lc rgb '#cccccc'
set arrow from 7.5,graph 0 to 7.5,graph 1 nohead lc rgb '#cccccc'
set label 'not measured' at 6.114,1 rotate by 90 center font ',10' textcolor rgb '#8c564b'
plot data index 0 using 1:2:3:4 with yerrorbars lw 2 pt 7 ps 1 lc rgb '#d62728' title 'hello', \
    data index 1 using 1:2:3:4 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#000000' title 'yes hello', \
    data index 2 using 1:2:3:4 with yerrorbars lw 2 pt 9 ps 1 lc rgb '#7f7f7f' title 'yes hello | tr -d ''\n''', \
    data index 3 using 1:2:3:4 with yerrorbars lw 2 pt 11 ps 1 lc rgb '#ff7f0e' title 'busybox yes hello', \
    data index 4 using 1:2:3:4 with yerrorbars lw 2 pt 13 ps 1 lc rgb '#8c564b' title 'Rust coreutils yes hello', \
    data index 5 using 1:2:3:4 with yerrorbars lw 2 pt 15 ps 1 lc rgb '#9467bd' title 'word-by-word loop', \
    data index 6 using 1:2:3:4 with yerrorbars lw 2 pt 4 ps 1 lc rgb '#1f77b4' title 'bare write(2) loop'
