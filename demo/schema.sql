-- Demo hospital database: the tables Varnel reads and writes, laid out the
-- way the hospital information system has them, with their unused columns.
-- Runs inside a database whose default character set is tis620.
-- Each statement ends at a line end, and no other line ends with that mark.

CREATE TABLE patient (
  hn varchar(9) NOT NULL,
  pname varchar(25) DEFAULT NULL,
  fname varchar(100) DEFAULT NULL,
  lname varchar(100) DEFAULT NULL,
  occupation varchar(4) DEFAULT NULL,
  citizenship char(3) DEFAULT NULL,
  nationality char(3) DEFAULT NULL,
  religion char(2) DEFAULT NULL,
  birthday date DEFAULT NULL,
  sex char(1) DEFAULT NULL,
  marrystatus char(1) DEFAULT NULL,
  bloodgrp varchar(20) DEFAULT NULL,
  cid varchar(13) DEFAULT NULL,
  addrpart varchar(50) DEFAULT NULL,
  moopart varchar(3) DEFAULT NULL,
  road varchar(50) DEFAULT NULL,
  tmbpart char(2) DEFAULT NULL,
  amppart char(2) DEFAULT NULL,
  chwpart char(2) DEFAULT NULL,
  po_code varchar(5) DEFAULT NULL,
  hometel varchar(50) DEFAULT NULL,
  informname varchar(200) DEFAULT NULL,
  informrelation varchar(100) DEFAULT NULL,
  informtel varchar(50) DEFAULT NULL,
  fathername varchar(100) DEFAULT NULL,
  mothername varchar(100) DEFAULT NULL,
  drugallergy varchar(150) DEFAULT NULL,
  clinic varchar(100) DEFAULT NULL,
  death char(1) NOT NULL DEFAULT 'N',
  deathday date DEFAULT NULL,
  firstday date DEFAULT NULL,
  last_visit date DEFAULT NULL,
  hcode char(5) DEFAULT NULL,
  type_area char(1) DEFAULT NULL,
  passport_no varchar(20) DEFAULT NULL,
  last_update datetime DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (hn),
  KEY ix_patient_name (fname, lname),
  KEY ix_patient_lname (lname),
  KEY ix_patient_cid (cid),
  KEY ix_patient_birthday (birthday),
  KEY ix_patient_hos_guid (hos_guid)
) ENGINE=InnoDB;

CREATE TABLE ovst (
  hos_guid varchar(38) DEFAULT NULL,
  vn varchar(13) NOT NULL,
  hn varchar(9) DEFAULT NULL,
  an varchar(9) DEFAULT NULL,
  vstdate date DEFAULT NULL,
  vsttime time DEFAULT NULL,
  doctor varchar(7) DEFAULT NULL,
  hospmain char(5) DEFAULT NULL,
  hospsub char(5) DEFAULT NULL,
  oqueue int(11) DEFAULT NULL,
  ovstist char(2) DEFAULT NULL,
  ovstost varchar(4) DEFAULT NULL,
  pttype char(2) DEFAULT NULL,
  pttypeno varchar(50) DEFAULT NULL,
  rfrics char(1) DEFAULT NULL,
  rfrilct char(5) DEFAULT NULL,
  rfrocs char(1) DEFAULT NULL,
  rfrolct char(5) DEFAULT NULL,
  spclty char(2) DEFAULT NULL,
  rcpt_disease varchar(250) DEFAULT NULL,
  hcode char(5) DEFAULT NULL,
  cur_dep char(3) DEFAULT NULL,
  cur_dep_busy char(1) DEFAULT NULL,
  last_dep char(3) DEFAULT NULL,
  cur_dep_time time DEFAULT NULL,
  rx_queue int(11) DEFAULT NULL,
  diag_text varchar(250) DEFAULT NULL,
  pt_subtype int(11) DEFAULT NULL,
  main_dep char(3) DEFAULT NULL,
  main_dep_queue int(11) DEFAULT NULL,
  visit_type char(1) DEFAULT NULL,
  node_id varchar(50) DEFAULT NULL,
  staff varchar(25) DEFAULT NULL,
  pt_priority int(11) DEFAULT NULL,
  waiting_time int(11) DEFAULT NULL,
  ovst_key varchar(50) DEFAULT NULL,
  PRIMARY KEY (vn),
  KEY ix_ovst_vstdate_oqueue (vstdate, oqueue),
  KEY ix_ovst_hn (hn),
  KEY ix_ovst_an (an),
  KEY ix_ovst_vstdate_main_dep (vstdate, main_dep),
  KEY ix_ovst_hos_guid (hos_guid)
) ENGINE=InnoDB;

CREATE TABLE vn_stat (
  vn varchar(13) NOT NULL,
  hn varchar(9) DEFAULT NULL,
  vstdate date DEFAULT NULL,
  pttype char(2) DEFAULT NULL,
  pttypeno varchar(50) DEFAULT NULL,
  spclty char(2) DEFAULT NULL,
  sex char(1) DEFAULT NULL,
  age_y int(11) DEFAULT NULL,
  age_m int(11) DEFAULT NULL,
  age_d int(11) DEFAULT NULL,
  pdx varchar(7) DEFAULT NULL,
  dx_doctor varchar(7) DEFAULT NULL,
  hospmain char(5) DEFAULT NULL,
  hospsub char(5) DEFAULT NULL,
  income decimal(12,2) DEFAULT NULL,
  paid_money decimal(12,2) DEFAULT NULL,
  uc_money decimal(12,2) DEFAULT NULL,
  rcpt_money decimal(12,2) DEFAULT NULL,
  remain_money decimal(12,2) DEFAULT NULL,
  item_money decimal(12,2) DEFAULT NULL,
  lastvisit int(11) DEFAULT NULL,
  count_in_day int(11) DEFAULT NULL,
  aid char(6) DEFAULT NULL,
  moopart char(3) DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (vn),
  KEY ix_vn_stat_vstdate (vstdate),
  KEY ix_vn_stat_hn (hn),
  KEY ix_vn_stat_pdx (pdx)
) ENGINE=InnoDB;

CREATE TABLE pttype (
  pttype char(2) NOT NULL,
  name varchar(150) DEFAULT NULL,
  isuse char(1) DEFAULT NULL,
  pcode char(2) DEFAULT NULL,
  paidst char(2) DEFAULT NULL,
  hipdata_code varchar(5) DEFAULT NULL,
  nhso_code varchar(5) DEFAULT NULL,
  pttype_price_group_id int(11) DEFAULT NULL,
  max_debt_money decimal(12,2) DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (pttype),
  KEY ix_pttype_name (name)
) ENGINE=InnoDB;

CREATE TABLE spclty (
  spclty char(2) NOT NULL,
  name varchar(150) DEFAULT NULL,
  depcode char(3) DEFAULT NULL,
  shortname varchar(50) DEFAULT NULL,
  nhso_code varchar(5) DEFAULT NULL,
  active_status char(1) DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (spclty),
  KEY ix_spclty_name (name)
) ENGINE=InnoDB;

CREATE TABLE ptcardno (
  hn varchar(9) NOT NULL,
  cardtype char(2) NOT NULL,
  cardno varchar(20) NOT NULL,
  issue_date date DEFAULT NULL,
  expire_date date DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (hn, cardtype, cardno),
  KEY ix_ptcardno_hn (hn),
  KEY ix_ptcardno_cardno (cardno)
) ENGINE=InnoDB;

CREATE TABLE opdconfig (
  hospitalcode char(5) NOT NULL,
  hospitalname varchar(150) DEFAULT NULL,
  hospitalname_eng varchar(150) DEFAULT NULL,
  address varchar(250) DEFAULT NULL,
  tmbpart char(2) DEFAULT NULL,
  amppart char(2) DEFAULT NULL,
  chwpart char(2) DEFAULT NULL,
  po_code varchar(5) DEFAULT NULL,
  tel varchar(50) DEFAULT NULL,
  fax varchar(50) DEFAULT NULL,
  hospital_level varchar(10) DEFAULT NULL,
  bed_count int(11) DEFAULT NULL,
  director_name varchar(150) DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (hospitalcode)
) ENGINE=InnoDB;

CREATE TABLE sys_var (
  sys_name varchar(150) NOT NULL,
  sys_value text DEFAULT NULL,
  sys_var_type varchar(1) NOT NULL DEFAULT 'S',
  sys_desc varchar(250) DEFAULT NULL,
  hos_guid varchar(38) DEFAULT NULL,
  PRIMARY KEY (sys_name)
) ENGINE=InnoDB;

CREATE TABLE serial (
  name varchar(150) NOT NULL,
  serial_no int(11) DEFAULT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB;

CREATE TABLE line_token_script (
  sqlno int(11) NOT NULL,
  sqlname varchar(250) DEFAULT NULL,
  linetoken varchar(250) DEFAULT NULL,
  dayscript date DEFAULT NULL,
  auto varchar(1) DEFAULT NULL,
  sqlscript text DEFAULT NULL,
  note varchar(250) DEFAULT NULL,
  PRIMARY KEY (sqlno)
) ENGINE=InnoDB;

-- Varnel's own table: the call log the waiting-room board reads. The desk writes a row for
-- each announcement only when its settings say [BOARD] log_calls=1. No patient name is kept:
-- the board reads it from patient by hn, as the desk does. said is 'number' when the queue
-- number was said (queue_number holds it as said) and 'name' when the name was said.
CREATE TABLE varnel_call (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  called_at datetime(3) NOT NULL DEFAULT current_timestamp(3),
  desk varchar(64) NOT NULL,
  service_point varchar(150) NOT NULL,
  said enum('number','name') NOT NULL,
  queue_number varchar(20) DEFAULT NULL,
  vn varchar(13) NOT NULL,
  hn varchar(9) NOT NULL,
  PRIMARY KEY (id),
  KEY ix_varnel_call_called_at (called_at),
  KEY ix_varnel_call_stats (called_at, service_point, desk, vn)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
